/*
 * Converts between UTF-8 and UTF-16 by calling the Windows conversion function twice: first
 * without a buffer to learn the length, then into a string of exactly that size. Empty input, a
 * failed size query and text too long for an int length all give an empty string, so the result
 * alone does not tell them apart.
 */
#include "plataforma/windows/texto_ancho.h"

#include <windows.h>

#include <climits>

#include "nucleo/texto.h"

namespace vorlane::plataforma::windows {

std::wstring a_utf16(std::string_view texto) {
  if (texto.empty()) return {};
  // MultiByteToWideChar's own replacement of ill-formed input differs between systems; making the
  // text well-formed first gives the same result everywhere.
  const std::string limpio = utf8_con_reemplazo(texto);
  // Measured after the replacement, which can lengthen the text: one bad byte becomes the three
  // bytes of U+FFFD.
  if (limpio.size() > INT_MAX) return {};
  const int largo = static_cast<int>(limpio.size());
  const int necesario = ::MultiByteToWideChar(CP_UTF8, 0, limpio.data(), largo, nullptr, 0);
  std::wstring ancho(static_cast<std::size_t>(necesario > 0 ? necesario : 0), L'\0');
  if (necesario > 0) ::MultiByteToWideChar(CP_UTF8, 0, limpio.data(), largo, ancho.data(), necesario);
  return ancho;
}

std::string a_utf8(std::wstring_view texto) {
  if (texto.empty() || texto.size() > INT_MAX) return {};
  const int largo = static_cast<int>(texto.size());
  const int necesario = ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), largo, nullptr, 0, nullptr, nullptr);
  std::string estrecho(static_cast<std::size_t>(necesario > 0 ? necesario : 0), '\0');
  if (necesario > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), largo, estrecho.data(), necesario, nullptr, nullptr);
  }
  return estrecho;
}

}  // namespace vorlane::plataforma::windows
