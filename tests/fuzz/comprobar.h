#pragma once
// What the fuzz targets share: the input as text, and a property check that stops the process, which
// libFuzzer records as a crash (keeping the input) and a replay reports as a failed test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::fuzz {

inline std::string_view como_texto(const std::uint8_t* datos, std::size_t tamano) {
  return {reinterpret_cast<const char*>(datos), tamano};
}

inline void exigir(bool cumple, const char* propiedad) {
  if (cumple) return;
  std::fprintf(stderr, "Propiedad incumplida: %s\n", propiedad);
  std::abort();
}

// The canonical decimal form of what the number readers accept: one optional "+", then decimal digits
// only, of value at most `maximo` (given in decimal). Worked out on the digits as text, apart from the
// readers' arithmetic; nothing for anything else.
inline std::optional<std::string> decimal_canonico(std::string_view texto, std::string_view maximo) {
  if (texto.starts_with('+')) texto.remove_prefix(1);
  if (texto.empty() || texto.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  while (texto.size() > 1 && texto.front() == '0') texto.remove_prefix(1);
  if (texto.size() > maximo.size() || (texto.size() == maximo.size() && texto > maximo)) return std::nullopt;
  return std::string(texto);
}

constexpr std::string_view kMaximoU64 = "18446744073709551615";
constexpr std::string_view kMaximoU32 = "4294967295";

}  // namespace vorlane::fuzz
