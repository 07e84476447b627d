// The helper's command line: whatever arguments arrive (the input holds them separated by NUL bytes),
// the order is either refused or whole, and a whole order keeps what the helper relies on: at least one
// pendrive, no id twice, one pendrive alone in mode formatear, an image in every other mode, a digest
// only as given, an identity only as given for its own pendrive, and every value taken from the argument
// right after its flag.
#include <algorithm>
#include <string>
#include <vector>

#include "ayudante/encargo.h"
#include "comprobar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using namespace vorlane;
  using vorlane::fuzz::exigir;
  const auto texto = vorlane::fuzz::como_texto(datos, tamano);

  std::vector<std::string> argumentos;
  std::size_t inicio = 0;
  for (;;) {
    const auto fin = texto.find('\0', inicio);
    argumentos.emplace_back(
        texto.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }

  // The identity of a disk has one text only: what is read back is written the same way.
  for (const auto& argumento : argumentos) {
    if (const auto leida = leer_identidad(argumento))
      exigir(texto_identidad(leida->id, leida->identidad) == argumento, "una identidad tiene un solo texto");
  }

  const auto encargo = leer_encargo(argumentos);
  if (!encargo) {
    exigir(!encargo.error().texto.empty(), "un rechazo dice por qué");
    return 0;
  }
  const auto& pendrives = encargo->pedido.pendrives;
  exigir(!pendrives.empty(), "al menos un pendrive");
  for (auto it = pendrives.begin(); it != pendrives.end(); ++it) {
    exigir(std::find_if(pendrives.begin(), it, [&](const auto& p) { return p.id == it->id; }) == it,
           "ningún pendrive dos veces");
  }
  if (encargo->pedido.modo == Modo::formatear)
    exigir(pendrives.size() == 1, "formatear con un solo pendrive");
  const auto valor = [&](const std::string& bandera) {
    const auto it = std::find(argumentos.begin(), argumentos.end(), bandera);
    return it == argumentos.end() || it + 1 == argumentos.end() ? std::string("(falta)") : *(it + 1);
  };
  exigir(valor("--modo") == nombre_modo(encargo->pedido.modo), "el modo es el que se dio");
  exigir(valor("--progreso") == encargo->progreso, "el archivo de progreso es el que se dio");
  exigir(valor("--disco") == pendrives.front().id, "el primer pendrive es el primer --disco");
  if (encargo->pedido.modo != Modo::formatear)
    exigir(valor("--origen") == encargo->pedido.origen, "la imagen es la que se dio");
  exigir(encargo->pedido.sha256.value_or("(falta)") == valor("--sha256"), "el digesto es el que se dio");
  for (const auto& pendrive : pendrives) {
    if (!pendrive.identidad) continue;
    const auto texto = texto_identidad(pendrive.id, *pendrive.identidad);
    exigir(std::find(argumentos.begin(), argumentos.end(), texto) != argumentos.end(),
           "la identidad de un pendrive es la que se dio para su id");
  }
  return 0;
}
