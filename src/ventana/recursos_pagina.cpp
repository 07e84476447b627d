/*
 * Looks up an embedded page file by linear scan, returning a pointer into the stored table.
 */
#include "ventana/recursos_pagina.h"

#include <algorithm>

namespace vorlane {

const RecursoPagina* buscar_recurso_pagina(std::string_view ruta) {
  auto recursos = recursos_pagina();
  auto it = std::ranges::find(recursos, ruta, &RecursoPagina::ruta);
  return it == recursos.end() ? nullptr : &*it;
}

}  // namespace vorlane
