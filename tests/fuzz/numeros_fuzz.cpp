// The number readers of outside text (an HTTP Content-Length value, the free space PowerShell
// prints): a value read is exactly the decimal the text spells, and a text that spells no decimal
// fitting 64 bits reads as nothing.
#include <string>

#include "comprobar.h"
#include "plataforma/windows/textos/espacio_windows.h"
#include "servicios/agente.h"

namespace {

using vorlane::fuzz::decimal_canonico;
using vorlane::fuzz::exigir;
using vorlane::fuzz::kMaximoU64;

void comprobar(const std::optional<std::uint64_t>& leido, const std::optional<std::string>& esperado,
               const char* lector) {
  exigir(leido.has_value() == esperado.has_value(), lector);
  if (leido) exigir(std::to_string(*leido) == *esperado, lector);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  const auto texto = vorlane::fuzz::como_texto(datos, tamano);

  // Content-Length allows no blanks around the number (the HTTP library removes them before).
  comprobar(vorlane::leer_content_length(texto), decimal_canonico(texto, kMaximoU64), "Content-Length");

  // PowerShell's output ends in a line break; blanks around the number do not count.
  constexpr std::string_view kBlancos = " \t\r\n\v\f";
  auto recortado = texto;
  const auto inicio = recortado.find_first_not_of(kBlancos);
  recortado = inicio == std::string_view::npos ? std::string_view() : recortado.substr(inicio);
  recortado = recortado.substr(0, recortado.find_last_not_of(kBlancos) + 1);
  comprobar(vorlane::plataforma::windows::leer_espacio_libre(texto), decimal_canonico(recortado, kMaximoU64),
            "espacio libre");
  return 0;
}
