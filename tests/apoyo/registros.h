#pragma once

// The progress file as the tests see it: what the code under test wrote to it, and one whose count
// records are never held back by the throttle.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servicios/progreso.h"

namespace vorlane::prueba {

// Every record of the progress file at `ruta`, in order.
inline std::vector<nlohmann::json> registros_de(const std::filesystem::path& ruta) {
  std::vector<nlohmann::json> lista;
  std::ifstream entrada(ruta);
  for (std::string linea; std::getline(entrada, linea);) lista.push_back(nlohmann::json::parse(linea));
  return lista;
}

// A progress file at `ruta` whose clock moves on a second at each reading, so that every count record
// is written.
inline ArchivoProgreso progreso_sin_espera(const std::filesystem::path& ruta) {
  auto ahora = std::chrono::steady_clock::now();
  return ArchivoProgreso::abrir(ruta,
                                [ahora]() mutable {
                                  ahora += std::chrono::seconds(1);
                                  return ahora;
                                })
      .value();
}

}  // namespace vorlane::prueba
