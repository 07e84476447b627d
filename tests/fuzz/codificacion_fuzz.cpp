// A response's content-encoding header as the agent judges it: a body is read only in a coding that
// was asked for, and "identity" (or nothing) is the only coding an image download accepts.
#include <string>

#include "comprobar.h"
#include "nucleo/texto.h"
#include "servicios/agente.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using vorlane::fuzz::exigir;
  const auto valor = vorlane::fuzz::como_texto(datos, tamano);
  const auto limpio = vorlane::recortar(valor);
  const bool identidad = limpio.empty() || vorlane::iguales_sin_mayusculas(limpio, "identity");
  const bool gzip =
      vorlane::iguales_sin_mayusculas(limpio, "gzip") || vorlane::iguales_sin_mayusculas(limpio, "x-gzip");
  exigir(vorlane::codificacion_pedida(valor, false) == identidad, "sin pedir nada, solo identity");
  exigir(vorlane::codificacion_pedida(valor, true) == (identidad || gzip), "pidiendo gzip, gzip o identity");
  return 0;
}
