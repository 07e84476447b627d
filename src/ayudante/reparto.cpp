#include "ayudante/reparto.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vorlane {

namespace {

// What every side shares, always under `mutex`. Blocks go round the ring by number: the filling side
// owns block `entregados % n` while it fills it; consumer i empties block `vaciados[i] % n`.
struct Estado {
  std::mutex mutex;
  std::condition_variable cambio;
  std::uint64_t entregados = 0;
  std::vector<std::uint64_t> vaciados;
  std::vector<bool> vivos;
  std::size_t quedan = 0;  // consumers still going
  bool terminado = false;  // the filling side hands on nothing more
  bool parado = false;     // ... because it was asked to stop
  std::optional<std::string> fallo_productor;

  // The block every consumer still going is done with: the one that may be filled next.
  std::uint64_t mas_atrasado() const {
    std::uint64_t minimo = entregados;
    for (std::size_t i = 0; i < vivos.size(); ++i) {
      if (vivos[i]) minimo = std::min(minimo, vaciados[i]);
    }
    return minimo;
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

}  // namespace

Resultado<Reparto> Reparto::reservar(std::size_t bloques, std::size_t tamano) {
  std::vector<BuferAlineado> buferes;
  buferes.reserve(bloques);
  for (std::size_t i = 0; i < bloques; ++i) {
    auto bufer = BuferAlineado::reservar(tamano);
    if (!bufer) return fallo(bufer.error());
    buferes.push_back(std::move(*bufer));
  }
  return Reparto(std::move(buferes));
}

std::vector<Resultado<Recorrido>> Reparto::recorrer(const Productor& productor,
                                                    const std::vector<Consumidor>& consumidores,
                                                    const Consumidor& testigo) {
  const std::size_t n = buferes_.size();
  // The testigo, when there is one, is the last emptying side, left out of `quedan`.
  const std::size_t c = consumidores.size() + (testigo ? 1 : 0);
  std::vector<Bloque> bloques(n);
  for (std::size_t i = 0; i < n; ++i) bloques[i].bytes = buferes_[i].bytes();
  Estado estado;
  estado.vaciados.assign(c, 0);
  estado.vivos.assign(c, true);
  estado.quedan = consumidores.size();
  std::vector<std::optional<std::string>> fallos(c);
  std::stop_source detener;

  std::vector<std::jthread> vaciadores;
  vaciadores.reserve(c);
  for (std::size_t k = 0; k < c; ++k) {
    vaciadores.emplace_back([&, k] {
      for (;;) {
        std::size_t lleno = 0;
        {
          std::unique_lock cerrojo(estado.mutex);
          estado.cambio.wait(cerrojo, [&] {
            return estado.entregados > estado.vaciados[k] || estado.terminado || estado.quedan == 0;
          });
          // Ended, and every block is emptied; the testigo stops as soon as no consumer is left.
          if (estado.entregados == estado.vaciados[k] || estado.quedan == 0) return;
          lleno = static_cast<std::size_t>(estado.vaciados[k] % n);
        }
        const bool es_testigo = k == consumidores.size();
        auto vaciado =
            sin_excepciones([&] { return (es_testigo ? testigo : consumidores[k])(bloques[lleno]); });
        bool ninguno = false;
        {
          const std::scoped_lock cerrojo(estado.mutex);
          if (vaciado) {
            ++estado.vaciados[k];
          } else {
            fallos[k] = std::move(vaciado.error());
            estado.vivos[k] = false;
            if (!es_testigo) ninguno = --estado.quedan == 0;
          }
        }
        if (ninguno) detener.request_stop();
        estado.cambio.notify_all();
        if (!vaciado) return;
      }
    });
  }

  const std::stop_token aviso = detener.get_token();
  for (;;) {
    std::size_t libre = 0;
    {
      std::unique_lock cerrojo(estado.mutex);
      estado.cambio.wait(cerrojo,
                         [&] { return estado.quedan == 0 || estado.entregados - estado.mas_atrasado() < n; });
      if (estado.quedan == 0) break;
      libre = static_cast<std::size_t>(estado.entregados % n);
    }
    Bloque& bloque = bloques[libre];
    bloque.llenos = 0;
    bloque.cuenta.reset();
    auto llenado = sin_excepciones([&] { return productor(bloque, aviso); });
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
    if (!llenado || *llenado != Llenado::seguir) break;
  }
  {
    // Every consumer left waiting must learn that nothing more comes.
    const std::scoped_lock cerrojo(estado.mutex);
    estado.terminado = true;
  }
  estado.cambio.notify_all();
  for (auto& vaciador : vaciadores) vaciador.join();

  std::vector<Resultado<Recorrido>> resultados;
  resultados.reserve(consumidores.size());
  for (std::size_t k = 0; k < consumidores.size(); ++k) {
    if (const auto& propio = fallos[k]) {
      resultados.emplace_back(fallo(*propio));
    } else if (estado.fallo_productor) {
      resultados.emplace_back(fallo(*estado.fallo_productor));
    } else {
      resultados.emplace_back(estado.parado ? Recorrido::parado : Recorrido::completo);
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
