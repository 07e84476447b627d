#pragma once
// The process plays one of two roles, decided from the command line alone.
#include <string>
#include <vector>

namespace vorlane {

inline constexpr char kBanderaAyudante[] = "--ayudante";

// True exactly when the first argument after the program path is "--ayudante", byte for byte.
bool es_rol_ayudante(const std::vector<std::string>& argumentos);

}  // namespace vorlane
