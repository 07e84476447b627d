#include "nucleo/rol.h"

namespace vorlane {

namespace {
constexpr std::string_view kModoCopia = "copia";
constexpr std::string_view kModoWindows = "windows";
constexpr std::string_view kModoFormatear = "formatear";
}  // namespace

std::optional<Modo> leer_modo(std::string_view texto) {
  if (texto == kModoCopia) return Modo::copia;
  if (texto == kModoWindows) return Modo::windows;
  if (texto == kModoFormatear) return Modo::formatear;
  return std::nullopt;
}

std::string_view nombre_modo(Modo modo) {
  switch (modo) {
    case Modo::copia:
      return kModoCopia;
    case Modo::windows:
      return kModoWindows;
    case Modo::formatear:
      return kModoFormatear;
  }
  return kModoCopia;
}

bool es_rol_ayudante(const std::vector<std::string>& argumentos) {
  return argumentos.size() >= 2 && argumentos[1] == kBanderaAyudante;
}

}  // namespace vorlane
