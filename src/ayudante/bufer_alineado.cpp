/*
 * Allocates with nothrow, so a null becomes an ENOMEM failure; otherwise the returned object owns
 * the block and its size.
 */
#include "ayudante/bufer_alineado.h"

#include <cerrno>

#include "plataforma/sistema.h"

namespace vorlane {

Resultado<BuferAlineado> BuferAlineado::reservar(std::size_t tamano) {
  auto* memoria = static_cast<std::byte*>(::operator new[](tamano, kAlineacion, std::nothrow));
  if (memoria == nullptr) return fallo(plataforma::texto_error(ENOMEM));
  return BuferAlineado(memoria, tamano);
}

}  // namespace vorlane
