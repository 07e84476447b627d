#pragma once
// Two threads over a small ring of aligned blocks, so that reading and writing overlap: one fills the
// blocks in order (a file, the network, a decoder, the raw disk), the other empties them in the same
// order (writing the disk, hashing what was read back). The ring holds a fixed number of blocks, so the
// memory used does not grow with the image.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "ayudante/bufer_alineado.h"
#include "nucleo/resultado.h"

namespace vorlane {

// One block of the ring, as the filling side leaves it for the emptying side.
struct Bloque {
  std::span<std::byte> bytes;  // the whole buffer, aligned for direct I/O
  std::size_t llenos = 0;      // bytes the filling side put in
  // A count the filling side passes along with the block (for progress records), when it keeps one.
  std::optional<std::uint64_t> cuenta;
};

// What the filling side says after each block.
enum class Llenado {
  seguir,  // the block goes on to the emptying side; ask for the next one
  fin,     // the block goes on when it holds anything; there is no more
  parar,   // a request to stop: this block is dropped and nothing more is filled
};

// How a run ended without a failure.
enum class Recorrido { completo, parado };

class Tuberia {
 public:
  // Fills the block; `detener` is set once the emptying side has failed, and the filling side should
  // then give up as soon as it can (its result is ignored).
  using Productor = std::function<Resultado<Llenado>(Bloque& bloque, std::stop_token detener)>;
  using Consumidor = std::function<Resultado<void>(const Bloque& bloque)>;

  // `bloques` buffers (2 or more) of `tamano` bytes each, or the system's text for the lack of memory.
  static Resultado<Tuberia> reservar(std::size_t bloques, std::size_t tamano);

  // Runs `productor` on a thread of its own and `consumidor` on the calling thread, block by block, in
  // order, until the filling side ends. Every block the filling side handed on before it ended (with a
  // failure or a request to stop included) is emptied first, so the outcome is the one of doing both
  // one block at a time: the emptying side's failure, else the filling side's failure, else completo or
  // parado. A failure of the emptying side stops the filling side and drops the blocks still waiting.
  Resultado<Recorrido> recorrer(const Productor& productor, const Consumidor& consumidor);

 private:
  explicit Tuberia(std::vector<BuferAlineado> buferes) : buferes_(std::move(buferes)) {}
  std::vector<BuferAlineado> buferes_;
};

}  // namespace vorlane
