#pragma once
// The writer helper: one job on one pendrive, reported through the progress file.
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

// The job order read from the helper's command line, texts exactly as given.
struct Encargo {
  std::string modo;
  std::string origen;
  std::string disco;
  std::string progreso;
  std::optional<std::string> sha256;
};

// Runs the helper on the arguments that follow "--ayudante"; returns the exit code 0, 1 or 2.
int ejecutar_ayudante(const std::vector<std::string>& argumentos);

}  // namespace vorlane
