/*
 * Trims, splits, compares, checks and formats text byte by byte, with ASCII rules that do not
 * depend on the locale. Nothing here keeps state between calls, so they need no order. The two
 * UTF-8 functions share one decoder: one stops at its first failure, the other writes a
 * replacement and goes on. Trimming, line splitting and tag removal return views into the caller's
 * buffer, which must outlive them.
 */
#include "nucleo/texto.h"

#include <cmath>

namespace vorlane {

namespace {
bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed.
// `parcial` receives the length of the longest valid prefix of an ill-formed sequence (at least 1).
std::size_t secuencia_utf8(std::string_view s, std::size_t& parcial) {
  // The first byte is read unchecked, so `s` must not be empty; both callers test that in their
  // loop condition.
  const auto b0 = static_cast<unsigned char>(s[0]);
  parcial = 1;
  if (b0 < 0x80) return 1;
  std::size_t largo = 0;
  unsigned char bajo = 0x80, alto = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 3;
    // Only the second byte has a narrower range: E0 80 80 would be overlong, and ED A0 80 would be
    // the surrogate U+D800.
    if (b0 == 0xE0) bajo = 0xA0;
    if (b0 == 0xED) alto = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 4;
    if (b0 == 0xF0) bajo = 0x90;
    if (b0 == 0xF4) alto = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < largo; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = (i == 1) ? bajo : 0x80;
    const unsigned char max = (i == 1) ? alto : 0xBF;
    if (b < min || b > max) return 0;
    // For E2 82 41 this has reached 2 when 41 fails, so one replacement covers E2 82 and 41 is
    // read afresh.
    parcial = i + 1;
  }
  return largo;
}
}  // namespace

std::string_view recortar(std::string_view texto) {
  while (!texto.empty() && es_blanco(texto.front())) texto.remove_prefix(1);
  while (!texto.empty() && es_blanco(texto.back())) texto.remove_suffix(1);
  return texto;
}

std::optional<std::uint64_t> leer_u64(std::string_view texto) {
  if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
  if (texto.empty()) return std::nullopt;
  std::uint64_t valor = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto cifra = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow wraps silently. After 1844674407370955161
    // a final 5 still fits (the maximum), but a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (valor > (UINT64_MAX - cifra) / 10) return std::nullopt;
    valor = valor * 10 + cifra;
  }
  return valor;
}

bool utf8_valido(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t parcial = 0;
    const std::size_t n = secuencia_utf8(bytes, parcial);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string utf8_con_reemplazo(std::string_view bytes) {
  std::string salida;
  salida.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t parcial = 0;
    const std::size_t n = secuencia_utf8(bytes, parcial);
    if (n == 0) {
      salida += "\xEF\xBF\xBD";
      // `parcial` is at least 1, so the loop advances even on a stray byte.
      bytes.remove_prefix(parcial);
    } else {
      salida.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return salida;
}

bool empieza_con(std::string_view texto, std::string_view prefijo) { return texto.starts_with(prefijo); }

bool iguales_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  }
  return true;
}

std::string hexadecimal(std::string_view bytes) {
  static constexpr char cifras[] = "0123456789abcdef";
  std::string salida;
  salida.reserve(bytes.size() * 2);
  // Unsigned, because a negative char from 0x80 up would make the shifted index negative.
  for (unsigned char b : bytes) {
    salida += cifras[b >> 4];
    salida += cifras[b & 0x0F];
  }
  return salida;
}

std::string_view descripcion_sin_etiqueta(std::string_view descripcion) {
  if (descripcion.starts_with('[')) {
    if (const auto fin = descripcion.find("] "); fin != std::string_view::npos) {
      descripcion.remove_prefix(fin + 2);
    }
  }
  return descripcion;
}

std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> resultado;
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    resultado.push_back(texto.substr(0, fin));
    // Without an LF, `fin + 1` would wrap to 0 and the loop would never end.
    texto.remove_prefix(fin == std::string_view::npos ? texto.size() : fin + 1);
  }
  return resultado;
}

std::string tamano_legible(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  if (bytes < kGiB) return std::to_string(bytes / kMiB) + " MB";
  const double gb = static_cast<double>(bytes) / static_cast<double>(kGiB);
  if (gb >= 10) return std::to_string(std::llround(gb)) + " GB";
  // Rounded once as whole tenths, then split: 1.5 GiB gives 15, shown as "1,5 GB".
  const auto decimas = static_cast<std::uint64_t>(std::llround(gb * 10));
  return std::to_string(decimas / 10) + "," + std::to_string(decimas % 10) + " GB";
}

std::string con_detalle(std::string_view frase, std::string_view detalle) {
  return std::string(frase) + " (Detalle: " + std::string(detalle) + ")";
}

}  // namespace vorlane
