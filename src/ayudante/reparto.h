#pragma once
// One filling side and several emptying sides over one small ring of aligned blocks: the image is read
// once and every block goes to each pendrive's writer. Each emptying side runs on a thread of its own
// with its own cursor; a block is filled again only when every side still going is done with it, so a
// slow pendrive holds the others back by the ring's length at most and nothing is copied. With one
// emptying side it is a pipeline: reading and writing (or reading back and comparing) overlap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "ayudante/bufer_alineado.h"
#include "nucleo/cancelacion.h"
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

// How a run ended for one emptying side without a failure of its own or of the filling side.
enum class Recorrido {
  completo,    // it got every block
  parado,      // the run was stopped (by the filling side or the cancel request); it got every block
               // handed on before that
  abandonado,  // the run was stopped and it was still inside one call when the time to finish ran out
  atascado,    // it held one block past the time limit and was dropped while the others went on
};

// The times a run allows. Every wait of a run is timed: while it waits, the run asks for the cancel
// request and looks for an emptying side that has held one block longer than `atasco`.
struct Plazos {
  std::chrono::milliseconds atasco{std::chrono::seconds(60)};
  // Once the run is stopped, the time the sides have left to empty the blocks handed on before.
  std::chrono::milliseconds gracia{std::chrono::seconds(3)};
};

class Reparto {
 public:
  // Fills the block; `detener` is set once every emptying side has failed, and the filling side should
  // then give up as soon as it can (its result is ignored).
  using Productor = std::function<Resultado<Llenado>(Bloque& bloque, std::stop_token detener)>;
  // Empties its own copy of a block description; the bytes stay valid until it returns, whatever
  // happens to the run meanwhile.
  using Consumidor = std::function<Resultado<void>(const Bloque& bloque)>;

  // `bloques` buffers (2 or more) of `tamano` bytes each, or the system's text for the lack of memory.
  static Resultado<Reparto> reservar(std::size_t bloques, std::size_t tamano);

  // Runs `productor` on the calling thread and each consumer on a thread of its own, every consumer
  // getting every block in order. A consumer that fails is dropped: it gets nothing more, and the others
  // go on. Once every consumer has failed or was dropped, `detener` is set for the filling side. Each
  // consumer's outcome is the one of doing it alone: its own failure, else the filling side's failure
  // (after every block handed on before it), else a Recorrido. `testigo`, when given, also gets every
  // block on a thread of its own (to hash what is written beside the reading and the writing), but
  // does not keep the run going: once every consumer has failed it gets nothing more. A failure of the
  // testigo only ends its own part; it is never left behind. `cancelacion`, asked while the run waits,
  // stops it as Llenado::parar does.
  //
  // A consumer that is `atascado` or `abandonado` is left behind inside its call, which may never
  // return (a thread blocked in the kernel by a device that stopped answering): the run no longer
  // waits for it, its thread is detached, the ring memory it holds stays allocated for it, and
  // whatever it returns is dropped. Whatever else its call touches must outlive the run: the consumer
  // owns it.
  std::vector<Resultado<Recorrido>> recorrer(const Productor& productor,
                                             const std::vector<Consumidor>& consumidores,
                                             const Consumidor& testigo = {},
                                             const Cancelacion& cancelacion = {}, const Plazos& plazos = {});

 private:
  explicit Reparto(std::shared_ptr<std::vector<BuferAlineado>> buferes) : buferes_(std::move(buferes)) {}
  std::shared_ptr<std::vector<BuferAlineado>> buferes_;
};

// Runs `tarea(i)` for i from 0 to n - 1, each on a thread of its own, and waits for them all. An
// exception leaving a task becomes its failure, so that a thread never ends the process.
std::vector<Resultado<void>> en_paralelo(std::size_t n,
                                         const std::function<Resultado<void>(std::size_t)>& tarea);

}  // namespace vorlane
