#include "ayudante/tuberia.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace vorlane {

namespace {

// What both sides share, always under `mutex`. Blocks go round the ring by number: the filling side
// owns block `entregados % n` while it fills it, the emptying side block `vaciados % n` while it
// empties it, and the ones in between wait in order.
struct Estado {
  std::mutex mutex;
  std::condition_variable cambio;
  std::uint64_t entregados = 0;
  std::uint64_t vaciados = 0;
  bool terminado = false;  // the filling side hands on nothing more
  bool parado = false;     // ... because it was asked to stop
  std::optional<std::string> fallo_productor;
  bool abandonar = false;  // the emptying side failed: nothing more is wanted
};

}  // namespace

Resultado<Tuberia> Tuberia::reservar(std::size_t bloques, std::size_t tamano) {
  std::vector<BuferAlineado> buferes;
  buferes.reserve(bloques);
  for (std::size_t i = 0; i < bloques; ++i) {
    auto bufer = BuferAlineado::reservar(tamano);
    if (!bufer) return fallo(bufer.error());
    buferes.push_back(std::move(*bufer));
  }
  return Tuberia(std::move(buferes));
}

Resultado<Recorrido> Tuberia::recorrer(const Productor& productor, const Consumidor& consumidor) {
  const std::size_t n = buferes_.size();
  std::vector<Bloque> bloques(n);
  for (std::size_t i = 0; i < n; ++i) bloques[i].bytes = buferes_[i].bytes();
  Estado estado;

  std::jthread llenador([&](std::stop_token detener) {
    // A failure must reach the emptying side as a failure text: an exception leaving this thread would
    // end the process without its final record.
    const auto llenar = [&](Bloque& bloque) -> Resultado<Llenado> {
      try {
        return productor(bloque, detener);
      } catch (const std::exception& e) {
        return fallo(e.what());
      }
    };
    for (;;) {
      std::size_t libre = 0;
      {
        std::unique_lock cerrojo(estado.mutex);
        estado.cambio.wait(cerrojo,
                           [&] { return estado.abandonar || estado.entregados - estado.vaciados < n; });
        if (estado.abandonar) return;
        libre = static_cast<std::size_t>(estado.entregados % n);
      }
      Bloque& bloque = bloques[libre];
      bloque.llenos = 0;
      bloque.cuenta.reset();
      auto llenado = llenar(bloque);
      {
        const std::scoped_lock cerrojo(estado.mutex);
        if (!llenado) {
          estado.fallo_productor = std::move(llenado.error());
          estado.terminado = true;
        } else if (*llenado == Llenado::parar) {
          estado.parado = true;
          estado.terminado = true;
        } else {
          if (*llenado == Llenado::seguir || bloque.llenos > 0) ++estado.entregados;
          estado.terminado = *llenado == Llenado::fin;
        }
      }
      estado.cambio.notify_all();
      if (!llenado || *llenado != Llenado::seguir) return;
    }
  });

  std::optional<std::string> fallo_consumidor;
  for (;;) {
    std::size_t lleno = 0;
    {
      std::unique_lock cerrojo(estado.mutex);
      estado.cambio.wait(cerrojo, [&] { return estado.entregados > estado.vaciados || estado.terminado; });
      if (estado.entregados == estado.vaciados) break;  // ended, and every block handed on is emptied
      lleno = static_cast<std::size_t>(estado.vaciados % n);
    }
    Resultado<void> vaciado;
    try {
      vaciado = consumidor(bloques[lleno]);
    } catch (const std::exception& e) {
      vaciado = fallo(e.what());
    }
    {
      const std::scoped_lock cerrojo(estado.mutex);
      if (vaciado) {
        ++estado.vaciados;
      } else {
        fallo_consumidor = std::move(vaciado.error());
        estado.abandonar = true;
      }
    }
    if (!vaciado) llenador.request_stop();
    estado.cambio.notify_all();
    if (!vaciado) break;
  }
  llenador.join();

  if (fallo_consumidor) return fallo(std::move(*fallo_consumidor));
  if (estado.fallo_productor) return fallo(std::move(*estado.fallo_productor));
  return estado.parado ? Recorrido::parado : Recorrido::completo;
}

}  // namespace vorlane
