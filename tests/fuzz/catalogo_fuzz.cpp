// The catalog the web site serves: any body is read without crashing, however deep its nesting; a
// body that is one JSON value nested at most 127 levels is read, and any other is refused.
#include <string>
#include <utility>
#include <vector>

#include "comandos/catalogo.h"
#include "comprobar.h"

namespace {

// Levels of arrays and objects of `valor` (a scalar has 0), worked out without recursion: a
// refused body may nest deeper than the stack allows.
int niveles(const nlohmann::json& valor) {
  int maximo = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pendientes{{&valor, 0}};
  while (!pendientes.empty()) {
    const auto [actual, nivel] = pendientes.back();
    pendientes.pop_back();
    if (!actual->is_structured()) continue;
    maximo = std::max(maximo, nivel + 1);
    for (const auto& hijo : *actual) pendientes.emplace_back(&hijo, nivel + 1);
  }
  return maximo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using vorlane::fuzz::exigir;
  const std::string texto(vorlane::fuzz::como_texto(datos, tamano));
  const auto catalogo = vorlane::leer_catalogo(texto);

  const auto entero = nlohmann::json::parse(texto, nullptr, false);
  const bool es_json = !entero.is_discarded();
  exigir(!catalogo || es_json, "solo se lee un valor JSON");
  if (!es_json) return 0;
  const bool cabe = niveles(entero) <= 127;
  exigir(catalogo.has_value() == cabe, "se lee todo JSON de 127 niveles como mucho");
  if (catalogo) {
    exigir(*catalogo == entero, "el catálogo es el valor leído");
  } else {
    exigir(catalogo.error().find("more than 127 levels") != std::string::npos, "el error dice el límite");
  }
  return 0;
}
