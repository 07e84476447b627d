#include "ayudante/reparto.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vorlane {

namespace {

using Reloj = std::chrono::steady_clock;

// How often a wait wakes up to ask for the cancel request and look for a side that stopped moving.
constexpr std::chrono::milliseconds kPulso{50};

// What every side shares, always under `mutex`. Blocks go round the ring by number: the filling side
// owns block `entregados % n` while it fills it; consumer i empties block `vaciados[i] % n`. It is
// owned jointly by the run and its threads, so that a thread left behind keeps what it may touch.
struct Estado {
  std::mutex mutex;
  std::condition_variable cambio;
  std::vector<Bloque> bloques;
  std::shared_ptr<std::vector<BuferAlineado>> buferes;
  std::vector<BuferAlineado> retenidos;  // blocks held by sides left behind
  std::vector<Reparto::Consumidor> vaciadores;
  std::stop_source detener;

  std::uint64_t entregados = 0;
  std::vector<std::uint64_t> vaciados;
  std::vector<bool> vivos;
  std::vector<bool> acabados;                              // the side's thread is done with the run
  std::vector<std::optional<Reloj::time_point>> ocupados;  // since when the side is inside a call
  std::vector<std::optional<Recorrido>> dejados;           // left behind, and why
  std::vector<std::optional<std::string>> fallos;
  std::size_t quedan = 0;  // consumers still going
  bool terminado = false;  // the filling side hands on nothing more
  bool parado = false;     // ... because it was asked to stop
  bool cortado = false;    // stopped, and the time to empty what was handed on ran out
  std::optional<std::string> fallo_productor;

  // The block every consumer still going is done with: the one that may be filled next.
  std::uint64_t mas_atrasado() const {
    std::uint64_t minimo = entregados;
    for (std::size_t i = 0; i < vivos.size(); ++i) {
      if (vivos[i]) minimo = std::min(minimo, vaciados[i]);
    }
    return minimo;
  }

  bool todos_acabados() const {
    for (std::size_t i = 0; i < acabados.size(); ++i) {
      if (!acabados[i] && !dejados[i]) return false;
    }
    return true;
  }

  // Leaves side `k` behind inside its call. The block it holds stays its own: the ring gets a new one
  // in that place (without memory for it, the run cannot go on).
  void dejar(std::size_t k, Recorrido motivo, bool es_testigo) {
    dejados[k] = motivo;
    vivos[k] = false;
    const auto lugar = static_cast<std::size_t>(vaciados[k] % bloques.size());
    auto nuevo = BuferAlineado::reservar(bloques[lugar].bytes.size());
    if (nuevo) {
      retenidos.push_back(std::move((*buferes)[lugar]));
      (*buferes)[lugar] = std::move(*nuevo);
      bloques[lugar].bytes = (*buferes)[lugar].bytes();
    } else {
      fallo_productor = nuevo.error();
      terminado = true;
    }
    if (!es_testigo && --quedan == 0) detener.request_stop();
  }
};

template <typename F>
auto sin_excepciones(const F& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fallo(e.what());
  }
}

// One emptying side's thread: the blocks in order until the filling side ends, the side fails, or the
// run no longer wants it. After every call it looks whether it was left behind meanwhile, and if so
// touches nothing more of the run.
void vaciar(const std::shared_ptr<Estado>& estado, std::size_t k, bool es_testigo) {
  const std::size_t n = estado->bloques.size();
  for (;;) {
    Bloque bloque;
    {
      std::unique_lock cerrojo(estado->mutex);
      estado->cambio.wait(cerrojo, [&] {
        return estado->entregados > estado->vaciados[k] || estado->terminado || estado->quedan == 0 ||
               estado->cortado;
      });
      // Ended and every block emptied, or cut short; the testigo stops as soon as no consumer is left.
      if (estado->entregados == estado->vaciados[k] || estado->quedan == 0 || estado->cortado) {
        estado->acabados[k] = true;
        estado->cambio.notify_all();
        return;
      }
      bloque = estado->bloques[static_cast<std::size_t>(estado->vaciados[k] % n)];
      estado->ocupados[k] = Reloj::now();
    }
    auto vaciado = sin_excepciones([&] { return estado->vaciadores[k](bloque); });
    {
      const std::scoped_lock cerrojo(estado->mutex);
      if (estado->dejados[k]) return;
      estado->ocupados[k].reset();
      if (vaciado) {
        ++estado->vaciados[k];
      } else {
        estado->fallos[k] = std::move(vaciado.error());
        estado->vivos[k] = false;
        estado->acabados[k] = true;
        if (!es_testigo && --estado->quedan == 0) estado->detener.request_stop();
      }
    }
    estado->cambio.notify_all();
    if (!vaciado) return;
  }
}

}  // namespace

Resultado<Reparto> Reparto::reservar(std::size_t bloques, std::size_t tamano) {
  auto buferes = std::make_shared<std::vector<BuferAlineado>>();
  buferes->reserve(bloques);
  for (std::size_t i = 0; i < bloques; ++i) {
    auto bufer = BuferAlineado::reservar(tamano);
    if (!bufer) return fallo(bufer.error());
    buferes->push_back(std::move(*bufer));
  }
  return Reparto(std::move(buferes));
}

std::vector<Resultado<Recorrido>> Reparto::recorrer(const Productor& productor,
                                                    const std::vector<Consumidor>& consumidores,
                                                    const Consumidor& testigo, const Cancelacion& cancelacion,
                                                    const Plazos& plazos) {
  const std::size_t n = buferes_->size();
  // The testigo, when there is one, is the last emptying side, left out of `quedan`.
  const std::size_t c = consumidores.size() + (testigo ? 1 : 0);
  const auto es_testigo = [&](std::size_t k) { return k == consumidores.size(); };
  auto estado = std::make_shared<Estado>();
  estado->buferes = buferes_;
  estado->bloques.resize(n);
  for (std::size_t i = 0; i < n; ++i) estado->bloques[i].bytes = (*buferes_)[i].bytes();
  estado->vaciadores = consumidores;
  if (testigo) estado->vaciadores.push_back(testigo);
  estado->vaciados.assign(c, 0);
  estado->vivos.assign(c, true);
  estado->acabados.assign(c, false);
  estado->ocupados.assign(c, std::nullopt);
  estado->dejados.assign(c, std::nullopt);
  estado->fallos.assign(c, std::nullopt);
  estado->quedan = consumidores.size();

  std::vector<std::thread> vaciadores;
  vaciadores.reserve(c);
  for (std::size_t k = 0; k < c; ++k) vaciadores.emplace_back(vaciar, estado, k, es_testigo(k));

  // Drops every consumer that has held one block past the limit. Under the lock.
  const auto buscar_atascos = [&] {
    const auto ahora = Reloj::now();
    for (std::size_t k = 0; k < consumidores.size(); ++k) {
      const auto& desde = estado->ocupados[k];
      if (estado->vivos[k] && desde && ahora - *desde >= plazos.atasco) {
        estado->dejar(k, Recorrido::atascado, false);
      }
    }
  };
  // Waits until `listo` holds, waking up every kPulso; false once the cancel request came.
  const auto esperar = [&](const auto& listo) {
    for (;;) {
      {
        std::unique_lock cerrojo(estado->mutex);
        if (estado->cambio.wait_for(cerrojo, kPulso, listo)) return true;
        buscar_atascos();
        if (listo()) return true;
      }
      estado->cambio.notify_all();
      if (cancelada(cancelacion)) return false;
    }
  };
  std::optional<Reloj::time_point> parada;  // when the run was stopped
  const auto parar = [&] {
    const std::scoped_lock cerrojo(estado->mutex);
    estado->parado = true;
    estado->terminado = true;
    parada = Reloj::now();
  };

  const std::stop_token aviso = estado->detener.get_token();
  for (;;) {
    const bool seguir = esperar([&] {
      return estado->quedan == 0 || estado->terminado || estado->entregados - estado->mas_atrasado() < n;
    });
    if (!seguir) {
      parar();
      break;
    }
    std::size_t libre = 0;
    {
      const std::scoped_lock cerrojo(estado->mutex);
      if (estado->quedan == 0 || estado->terminado) break;
      libre = static_cast<std::size_t>(estado->entregados % n);
    }
    // No consumer looks at this block until it is handed on, and a side left behind never holds it.
    Bloque& bloque = estado->bloques[libre];
    bloque.llenos = 0;
    bloque.cuenta.reset();
    auto llenado = sin_excepciones([&] { return productor(bloque, aviso); });
    {
      const std::scoped_lock cerrojo(estado->mutex);
      if (!llenado) {
        if (!estado->fallo_productor) estado->fallo_productor = std::move(llenado.error());
        estado->terminado = true;
      } else if (*llenado == Llenado::parar) {
        estado->parado = true;
        estado->terminado = true;
        parada = Reloj::now();
      } else if (!estado->terminado) {
        if (*llenado == Llenado::seguir || bloque.llenos > 0) ++estado->entregados;
        estado->terminado = *llenado == Llenado::fin;
      }
    }
    estado->cambio.notify_all();
    if (!llenado || *llenado != Llenado::seguir) break;
  }
  {
    // Every consumer left waiting must learn that nothing more comes.
    const std::scoped_lock cerrojo(estado->mutex);
    estado->terminado = true;
  }
  estado->cambio.notify_all();

  // The blocks handed on are emptied, each side at its pace; a stop gives them `gracia` for it, then
  // leaves behind whoever is still inside a call.
  for (;;) {
    {
      std::unique_lock cerrojo(estado->mutex);
      if (estado->cambio.wait_for(cerrojo, kPulso, [&] { return estado->todos_acabados(); })) break;
      buscar_atascos();
      if (estado->todos_acabados()) break;
      if (parada && !estado->cortado && Reloj::now() - *parada >= plazos.gracia) {
        estado->cortado = true;
        for (std::size_t k = 0; k < consumidores.size(); ++k) {
          if (estado->vivos[k] && estado->ocupados[k]) estado->dejar(k, Recorrido::abandonado, false);
        }
      }
    }
    estado->cambio.notify_all();
    if (!parada && cancelada(cancelacion)) parar();
  }
  for (std::size_t k = 0; k < c; ++k) {
    const bool dejado = [&] {
      const std::scoped_lock cerrojo(estado->mutex);
      return estado->dejados[k].has_value();
    }();
    if (dejado) {
      vaciadores[k].detach();
    } else {
      vaciadores[k].join();
    }
  }

  std::vector<Resultado<Recorrido>> resultados;
  resultados.reserve(consumidores.size());
  for (std::size_t k = 0; k < consumidores.size(); ++k) {
    if (const auto& dejado = estado->dejados[k]) {
      resultados.emplace_back(*dejado);
    } else if (const auto& propio = estado->fallos[k]) {
      resultados.emplace_back(fallo(*propio));
    } else if (estado->fallo_productor) {
      resultados.emplace_back(fallo(*estado->fallo_productor));
    } else {
      resultados.emplace_back(estado->parado ? Recorrido::parado : Recorrido::completo);
    }
  }
  return resultados;
}

std::vector<Resultado<void>> en_paralelo(std::size_t n,
                                         const std::function<Resultado<void>(std::size_t)>& tarea) {
  std::vector<Resultado<void>> resultados(n);
  {
    std::vector<std::jthread> hilos;
    hilos.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      hilos.emplace_back([&, i] { resultados[i] = sin_excepciones([&] { return tarea(i); }); });
    }
  }
  return resultados;
}

}  // namespace vorlane
