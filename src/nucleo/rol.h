#pragma once
// The process plays one of two roles, decided from the command line alone.
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

inline constexpr char kBanderaAyudante[] = "--ayudante";

// True exactly when the first argument after the program path is "--ayudante", byte for byte.
bool es_rol_ayudante(const std::vector<std::string>& argumentos);

// Whether `nombre` is a locale name the helper may be given with --idioma: a language of 2 or 3
// lower-case letters, then optionally "_" and a territory (2 capital letters or 3 digits), "." and a
// character set (letters, digits and "-", up to 16) and "@" and a modifier (lower-case letters, up to
// 16), as in es_ES.UTF-8 or ca_ES@valencia. "C", "POSIX", paths and anything else are refused.
bool idioma_para_ayudante(std::string_view nombre);

}  // namespace vorlane
