// The page's messages as the window reads them, and the addresses the Windows web view asks for: a
// message decodes or fails with a text, a call number is read only from a whole unsigned "id", and a
// request is answered with a stored page file only for a path of the page's own origin.
#include <string>

#include "comprobar.h"
#include "ventana/puente.h"
#include "ventana/recursos_pagina.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using vorlane::fuzz::exigir;
  const auto texto = vorlane::fuzz::como_texto(datos, tamano);

  const auto pedido = vorlane::decodificar_pedido(texto);
  exigir(pedido.has_value() || !pedido.error().empty(), "un pedido que no se entiende dice por qué");
  if (const auto id = vorlane::numero_de_llamada(texto)) {
    const auto respuesta = vorlane::respuesta_numerada(*id, vorlane::fallo("x"));
    exigir(respuesta.starts_with("{\"id\":" + std::to_string(*id) + ","),
           "la respuesta lleva el número leído");
  }

  const auto recurso = vorlane::servir_recurso_windows(texto);
  exigir(recurso.estado == 200 || recurso.estado == 404, "200 o 404");
  if (recurso.estado == 200) {
    exigir(vorlane::navegacion_permitida_windows(texto), "solo del origen propio");
    std::string_view ruta = texto.substr(std::string_view(vorlane::kOrigenPaginaWindows).size() - 1);
    ruta = ruta.substr(0, ruta.find_first_of("?#"));
    const auto* archivo = vorlane::buscar_recurso_pagina(ruta);
    exigir(archivo != nullptr && archivo->datos == recurso.cuerpo,
           "los bytes del archivo guardado en esa ruta");
  } else {
    exigir(recurso.cuerpo.empty(), "un 404 no lleva cuerpo");
  }
  return 0;
}
