// PowerShell literals: whatever the text, the single-quoted literal citar_ps makes holds exactly that
// text and ends only at its last character. Read here as PowerShell's tokenizer reads a single-quoted
// string, where the apostrophe and the typographic quotes U+2018 to U+201B all count as the quote, and
// two quote characters in a row (any two) stand for the second one.
#include <array>
#include <optional>
#include <string>

#include "comprobar.h"
#include "plataforma/windows/textos/powershell.h"

namespace {

constexpr std::array<std::string_view, 5> kComillas = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// Length of the quote character at the start of `texto`, or 0.
std::size_t comilla(std::string_view texto) {
  for (const auto c : kComillas)
    if (texto.starts_with(c)) return c.size();
  return 0;
}

// Reads the single-quoted string at the start of `literal`: its value, and how many bytes it took.
// Nothing when it never ends.
std::optional<std::pair<std::string, std::size_t>> leer_literal(std::string_view literal) {
  std::size_t i = comilla(literal);
  if (i == 0) return std::nullopt;
  std::string valor;
  while (i < literal.size()) {
    if (const auto n = comilla(literal.substr(i))) {
      const auto segunda = comilla(literal.substr(i + n));
      if (segunda == 0) return std::pair{valor, i + n};
      valor.append(literal.substr(i + n, segunda));
      i += n + segunda;
    } else {
      valor += literal[i++];
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using vorlane::fuzz::exigir;
  const auto texto = vorlane::fuzz::como_texto(datos, tamano);
  const std::string literal = vorlane::citar_ps(texto);
  exigir(literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'',
         "el literal va entre apóstrofos");
  const auto leido = leer_literal(literal);
  exigir(leido.has_value(), "el literal termina");
  exigir(leido->second == literal.size(), "el literal no termina antes de su último carácter");
  exigir(leido->first == texto, "el literal guarda el texto");
  return 0;
}
