/*
 * Reading and writing a mode go through the same three constants, so whatever nombre_modo returns
 * for a mode, leer_modo turns back into that mode.
 */
#include "nucleo/modo.h"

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
  // The switch covers every enumerator; this answers for a value outside them.
  return kModoCopia;
}

}  // namespace vorlane
