#pragma once
// The writer helper: one job on one pendrive, reported through the progress file.
#include <optional>
#include <string>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane {

// The job order read from the helper's command line, texts exactly as given.
struct Encargo {
  std::string modo;
  std::string origen;
  std::string disco;
  std::string progreso;
  std::optional<std::string> sha256;
  bool operator==(const Encargo&) const = default;
};

// Reads the job order from the helper's arguments: each flag's value is the argument right after its
// first occurrence. Fails with "falta {flag}" naming the first of --modo, --origen, --disco and
// --progreso that is missing or last; a missing --sha256 leaves `sha256` empty.
Resultado<Encargo> leer_encargo(const std::vector<std::string>& argumentos);

// Runs the helper on the arguments that follow "--ayudante"; returns the exit code 0, 1 or 2.
int ejecutar_ayudante(const std::vector<std::string>& argumentos);

}  // namespace vorlane
