#pragma once
// One filling side and several emptying sides over one small ring of aligned blocks: the image is read
// once and every block goes to each pendrive's writer. Each emptying side runs on a thread of its own
// with its own cursor; a block is filled again only when every side still going is done with it, so a
// slow pendrive holds the others back by the ring's length at most and nothing is copied.
#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

#include "ayudante/bufer_alineado.h"
#include "ayudante/tuberia.h"
#include "nucleo/resultado.h"

namespace vorlane {

class Reparto {
 public:
  using Productor = Tuberia::Productor;
  using Consumidor = Tuberia::Consumidor;

  // `bloques` buffers (2 or more) of `tamano` bytes each, or the system's text for the lack of memory.
  static Resultado<Reparto> reservar(std::size_t bloques, std::size_t tamano);

  // Runs `productor` on the calling thread and each consumer on a thread of its own, every consumer
  // getting every block in order. A consumer that fails is dropped: it gets nothing more, and the others
  // go on. Once every consumer has failed, `detener` is set for the filling side. Each consumer's outcome
  // is the one of doing it alone with Tuberia: its own failure, else the filling side's failure (after
  // every block handed on before it), else completo or parado.
  std::vector<Resultado<Recorrido>> recorrer(const Productor& productor,
                                             const std::vector<Consumidor>& consumidores);

 private:
  explicit Reparto(std::vector<BuferAlineado> buferes) : buferes_(std::move(buferes)) {}
  std::vector<BuferAlineado> buferes_;
};

// Runs `tarea(i)` for i from 0 to n - 1, each on a thread of its own, and waits for them all. An
// exception leaving a task becomes its failure, so that a thread never ends the process.
std::vector<Resultado<void>> en_paralelo(std::size_t n, const std::function<Resultado<void>(std::size_t)>& tarea);

}  // namespace vorlane
