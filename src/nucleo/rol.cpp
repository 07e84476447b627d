#include "nucleo/rol.h"

namespace vorlane {

namespace {
constexpr std::string_view kModoCopia = "copia";
constexpr std::string_view kModoWindows = "windows";
}  // namespace

std::optional<Modo> leer_modo(std::string_view texto) {
  if (texto == kModoCopia) return Modo::copia;
  if (texto == kModoWindows) return Modo::windows;
  return std::nullopt;
}

std::string_view nombre_modo(Modo modo) { return modo == Modo::copia ? kModoCopia : kModoWindows; }

bool es_rol_ayudante(const std::vector<std::string>& argumentos) {
  return argumentos.size() >= 2 && argumentos[1] == kBanderaAyudante;
}

}  // namespace vorlane
