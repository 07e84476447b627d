/*
 * Forwards a single consumer to Reparto, which does the buffering and threading, and unwraps its
 * one outcome.
 */
#include "ayudante/tuberia.h"

#include <utility>

namespace vorlane {

Resultado<Tuberia> Tuberia::reservar(std::size_t bloques, std::size_t tamano) {
  auto reparto = Reparto::reservar(bloques, tamano);
  if (!reparto) return fallo(reparto.error());
  return Tuberia(std::move(*reparto));
}

Resultado<Recorrido> Tuberia::recorrer(const Productor& productor, const Consumidor& consumidor) {
  // No Cancelacion is passed, so a stop has to come from `productor`; the default Plazos still
  // apply, 60 s on one block.
  return reparto_.recorrer(productor, {consumidor}).front();
}

}  // namespace vorlane
