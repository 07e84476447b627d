// The Content-Range reader (a server's answer to a request that continues a download): whatever it
// accepts is a form the text really spells, read back the same, and never a range that ends before it
// starts or past the total.
#include <string>

#include "comprobar.h"
#include "descarga/cuerpo_reanudable.h"

namespace {

using vorlane::fuzz::decimal_canonico;
using vorlane::fuzz::exigir;
using vorlane::fuzz::kMaximoU64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  const auto texto = vorlane::fuzz::como_texto(datos, tamano);
  const auto rango = vorlane::leer_content_range(texto);
  if (!rango) return 0;
  exigir(rango->inicio || rango->total, "una forma sin inicio ni total");
  // Blanks aside, the text is "bytes " and then the numbers the reader gave.
  auto valor = texto;
  constexpr std::string_view kBlancos = " \t\r\n\v\f";
  while (!valor.empty() && kBlancos.find(valor.front()) != std::string_view::npos) valor.remove_prefix(1);
  while (!valor.empty() && kBlancos.find(valor.back()) != std::string_view::npos) valor.remove_suffix(1);
  exigir(valor.starts_with("bytes "), "sin la unidad bytes");
  valor.remove_prefix(6);
  const auto barra = valor.find('/');
  exigir(barra != std::string_view::npos, "sin barra");
  const auto total = valor.substr(barra + 1);
  exigir(!total.starts_with('+'), "un total con signo");
  if (rango->total) {
    exigir(decimal_canonico(total, kMaximoU64) == std::to_string(*rango->total), "otro total");
  } else {
    exigir(total == "*", "un total sin leer");
  }
  const auto partes = valor.substr(0, barra);
  if (!rango->inicio) {
    exigir(partes == "*", "un rango sin leer");
    return 0;
  }
  const auto guion = partes.find('-');
  exigir(guion != std::string_view::npos, "sin guion");
  const auto inicio = partes.substr(0, guion), fin = partes.substr(guion + 1);
  exigir(!inicio.starts_with('+') && !fin.starts_with('+'), "un extremo con signo");
  exigir(decimal_canonico(inicio, kMaximoU64) == std::to_string(*rango->inicio), "otro inicio");
  const auto ultimo = decimal_canonico(fin, kMaximoU64);
  exigir(ultimo.has_value(), "un final que no es un número");
  const auto n_fin = std::stoull(*ultimo);
  exigir(n_fin >= *rango->inicio, "un rango al revés");
  if (rango->total) exigir(n_fin < *rango->total, "un rango más allá del total");
  return 0;
}
