#pragma once
// Two threads over a small ring of aligned blocks, so that reading and writing overlap: one fills the
// blocks in order (a file, the network, a decoder, the raw disk), the other empties them in the same
// order (writing the disk, hashing what was read back). The ring holds a fixed number of blocks, so the
// memory used does not grow with the image. It is a Reparto with one emptying side.
#include <cstddef>
#include <utility>

#include "ayudante/reparto.h"
#include "nucleo/resultado.h"

namespace vorlane {

class Tuberia {
 public:
  // Fills the block; `detener` is set once the emptying side has failed, and the filling side should
  // then give up as soon as it can (its result is ignored).
  using Productor = Reparto::Productor;
  using Consumidor = Reparto::Consumidor;

  // `bloques` buffers (2 or more) of `tamano` bytes each, or the system's text for the lack of memory.
  static Resultado<Tuberia> reservar(std::size_t bloques, std::size_t tamano);

  // Runs `productor` and `consumidor` on two threads, block by block, in order, until the filling side
  // ends. Every block the filling side handed on before it ended (with a failure or a request to stop
  // included) is emptied first, so the outcome is the one of doing both
  // one block at a time: the emptying side's failure, else the filling side's failure, else completo or
  // parado. A failure of the emptying side stops the filling side and drops the blocks still waiting.
  Resultado<Recorrido> recorrer(const Productor& productor, const Consumidor& consumidor);

 private:
  explicit Tuberia(Reparto reparto) : reparto_(std::move(reparto)) {}
  Reparto reparto_;
};

}  // namespace vorlane
