#include "ayudante/reparto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/bloques_prueba.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using prueba::Escritor;
using prueba::flujo;
using prueba::kEnVuelo;
using prueba::kTamano;
using prueba::Lector;

// One writer of a case: where it fails, how slow it is, and what it must end with.
struct Pendrive {
  std::optional<std::size_t> falla_en;
  std::chrono::milliseconds pausa;
  Resultado<Recorrido> esperado;
  std::size_t bloques_escritos;
};

struct Caso {
  const char* nombre;
  std::size_t largo;
  std::optional<std::size_t> lector_falla_en;
  std::optional<std::size_t> para_en;
  std::vector<Pendrive> pendrives;
};

// Every writer gets the whole stream, in order, as if it were alone: one that fails is
// dropped with its own failure while the others go on; a failure of the reader or a stop reaches each
// writer after the blocks read before it.
TEST(Reparto, CadaEscritorTerminaComoSiEstuvieraSolo) {
  constexpr auto no = std::nullopt;
  const auto completo = Resultado<Recorrido>(Recorrido::completo);
  const Caso casos[] = {
      {"tres escritores, todos bien",
       10 * kTamano + 7,
       no,
       no,
       {{no, 0ms, completo, 11}, {no, 0ms, completo, 11}, {no, 0ms, completo, 11}}},
      {"uno falla en el primer bloque",
       10 * kTamano,
       no,
       no,
       {{no, 0ms, completo, 10}, {0, 0ms, fallo("escritura 0"), 0}, {no, 1ms, completo, 10}}},
      {"uno falla a mitad",
       10 * kTamano,
       no,
       no,
       {{5, 1ms, fallo("escritura 5"), 5}, {no, 0ms, completo, 10}}},
      {"todos fallan",
       10 * kTamano,
       no,
       no,
       {{0, 0ms, fallo("escritura 0"), 0},
        {2, 0ms, fallo("escritura 2"), 2},
        {4, 1ms, fallo("escritura 4"), 4}}},
      {"uno lento no cambia lo que reciben los otros",
       12 * kTamano,
       no,
       no,
       {{no, 5ms, completo, 12}, {no, 0ms, completo, 12}, {no, 0ms, completo, 12}}},
      {"cancelación a mitad",
       10 * kTamano,
       no,
       4,
       {{no, 0ms, Recorrido::parado, 4}, {no, 2ms, Recorrido::parado, 4}}},
      {"la lectura falla: cada uno escribe lo leído antes",
       10 * kTamano,
       5,
       no,
       {{no, 2ms, fallo("lectura 5"), 5},
        {no, 0ms, fallo("lectura 5"), 5},
        {2, 0ms, fallo("escritura 2"), 2}}},
      {"un solo escritor", 3 * kTamano, no, no, {{no, 0ms, completo, 3}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto reparto = Reparto::reservar(kEnVuelo, kTamano);
    ASSERT_TRUE(reparto.has_value()) << reparto.error();
    Lector lector{caso.largo, caso.lector_falla_en, caso.para_en, 0ms};
    std::vector<Escritor> escritores;
    for (const auto& pendrive : caso.pendrives) escritores.emplace_back(pendrive.falla_en, pendrive.pausa);
    std::vector<Reparto::Consumidor> consumidores;
    for (auto& escritor : escritores)
      consumidores.emplace_back([&escritor](const Bloque& bloque) { return escritor(bloque); });

    const auto resultados = reparto->recorrer(
        [&](Bloque& bloque, const std::stop_token& detener) { return lector(bloque, detener); },
        consumidores);

    ASSERT_EQ(resultados.size(), caso.pendrives.size());
    for (std::size_t i = 0; i < resultados.size(); ++i) {
      SCOPED_TRACE("escritor " + std::to_string(i));
      EXPECT_EQ(resultados[i], caso.pendrives[i].esperado);
      ASSERT_EQ(escritores[i].cuentas.size(), caso.pendrives[i].bloques_escritos);
      EXPECT_EQ(escritores[i].recibido,
                flujo(std::min(caso.pendrives[i].bloques_escritos * kTamano, caso.largo)));
    }
  }
}

// The reader waits for the slowest writer still going, never more than the ring ahead of it; once every
// writer has failed it stops, in an endless stream too.
TEST(Reparto, ElLectorEsperaAlMasLentoYParaCuandoNoQuedaNinguno) {
  auto reparto = Reparto::reservar(kEnVuelo, kTamano);
  ASSERT_TRUE(reparto.has_value());
  std::atomic<std::size_t> leidos = 0;
  std::atomic<std::size_t> lentos = 0;
  std::atomic<std::size_t> rapidos = 0;
  std::size_t adelanto_maximo = 0;
  const auto resultados = reparto->recorrer(
      [&](Bloque& bloque, const std::stop_token& detener) -> Resultado<Llenado> {
        if (detener.stop_requested()) return Llenado::parar;
        bloque.llenos = bloque.bytes.size();
        ++leidos;
        return Llenado::seguir;
      },
      {[&](const Bloque&) -> Resultado<void> {
         std::this_thread::sleep_for(2ms);
         adelanto_maximo = std::max(adelanto_maximo, leidos - lentos);
         if (++lentos == 20) return fallo("lento lleno");
         return {};
       },
       [&](const Bloque&) -> Resultado<void> {
         if (++rapidos == 30) return fallo("rápido lleno");
         return {};
       }});
  ASSERT_EQ(resultados.size(), 2U);
  EXPECT_EQ(resultados[0], fallo("lento lleno"));
  EXPECT_EQ(resultados[1], fallo("rápido lleno"));
  EXPECT_LE(adelanto_maximo, kEnVuelo);
  EXPECT_LE(leidos.load(), 30 + kEnVuelo + 1);
}

// A writer that blocks at a given block as a device that stopped answering does, until the test lets
// it go; shared with its thread, which the run may leave behind.
struct Atasco {
  std::mutex mutex;
  std::condition_variable cambio;
  bool dentro = false;  // it is blocked
  bool soltar = false;
  bool salio = false;  // it returned after being let go

  Resultado<void> bloquear() {
    std::unique_lock cerrojo(mutex);
    dentro = true;
    cambio.notify_all();
    cambio.wait(cerrojo, [&] { return soltar; });
    salio = true;
    cambio.notify_all();
    return {};
  }
  bool esta_dentro() {
    const std::scoped_lock cerrojo(mutex);
    return dentro && !salio;
  }
  // Lets it go and waits until its call has returned.
  void liberar() {
    std::unique_lock cerrojo(mutex);
    soltar = true;
    cambio.notify_all();
    cambio.wait(cerrojo, [&] { return salio || !dentro; });
  }
};

// A writer that takes no data is dropped with its own outcome while the others go on, and a cancel
// ends the run even while it is blocked: either way the run does not wait for its call to return.
TEST(Reparto, UnEscritorAtascadoNoDetieneALosDemas) {
  struct Caso {
    const char* nombre;
    bool cancelar;  // the cancel request comes once the writer is blocked
    Plazos plazos;
    Resultado<Recorrido> atascado;
    Resultado<Recorrido> otros;
  };
  const Caso casos[] = {
      {"deja de aceptar datos", false, {200ms, 1h}, Recorrido::atascado, Recorrido::completo},
      {"se cancela mientras está atascado", true, {1h, 200ms}, Recorrido::abandonado, Recorrido::parado},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto reparto = Reparto::reservar(kEnVuelo, kTamano);
    ASSERT_TRUE(reparto.has_value());
    const auto atasco = std::make_shared<Atasco>();
    // Without a cancel the stream ends; with one it would go on for ever.
    Lector lector{caso.cancelar ? std::size_t{1} << 40 : 40 * kTamano, std::nullopt, std::nullopt, 0ms};
    Escritor primero{std::nullopt, 0ms};
    Escritor tercero{std::nullopt, 0ms};
    std::atomic<std::size_t> bloques_del_atascado = 0;
    auto corrida = std::async(std::launch::async, [&] {
      return reparto->recorrer(
          [&](Bloque& bloque, const std::stop_token& detener) { return lector(bloque, detener); },
          {[&](const Bloque& bloque) { return primero(bloque); },
           [atasco, &bloques_del_atascado](const Bloque&) -> Resultado<void> {
             if (++bloques_del_atascado == 3) return atasco->bloquear();
             return {};
           },
           [&](const Bloque& bloque) { return tercero(bloque); }},
          {}, [&] { return caso.cancelar && atasco->esta_dentro(); }, caso.plazos);
    });
    // A guard against a run that never ends, not a measure of time: the writer is let go after it.
    const bool termino = corrida.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(termino) << "la corrida esperó al escritor atascado";
    EXPECT_TRUE(atasco->esta_dentro());
    atasco->liberar();
    const auto resultados = corrida.get();
    ASSERT_EQ(resultados.size(), 3U);
    EXPECT_EQ(resultados[1], caso.atascado);
    EXPECT_EQ(resultados[0], caso.otros);
    EXPECT_EQ(resultados[2], caso.otros);
    if (!caso.cancelar) {
      EXPECT_EQ(primero.recibido, flujo(40 * kTamano));
      EXPECT_EQ(tercero.recibido, flujo(40 * kTamano));
    }
  }
}

// An exception in a writer is that writer's failure; the others go on.
TEST(Reparto, UnaExcepcionEsElFalloDeSuEscritor) {
  auto reparto = Reparto::reservar(2, kTamano);
  ASSERT_TRUE(reparto.has_value());
  Lector lector{5 * kTamano, std::nullopt, std::nullopt, 0ms};
  const auto resultados = reparto->recorrer(
      [&](Bloque& bloque, const std::stop_token& detener) { return lector(bloque, detener); },
      {[](const Bloque&) -> Resultado<void> { throw std::runtime_error("sin memoria"); },
       [](const Bloque&) -> Resultado<void> { return {}; }});
  ASSERT_EQ(resultados.size(), 2U);
  EXPECT_EQ(resultados[0], fallo("sin memoria"));
  EXPECT_EQ(resultados[1], Resultado<Recorrido>(Recorrido::completo));
}

struct CasoUno {
  const char* nombre;
  std::size_t largo;
  std::optional<std::size_t> lector_falla_en;
  std::optional<std::size_t> para_en;
  std::chrono::milliseconds lector_pausa;
  std::optional<std::size_t> escritor_falla_en;
  std::chrono::milliseconds escritor_pausa;
  Resultado<Recorrido> esperado;
  std::size_t bloques_escritos;
};

// With one writer it is a pipeline. Whatever the speed of either side, the blocks arrive whole and in order,
// and the outcome is the one of reading and writing one block at a time: a failure or a stop lets the blocks
// read before it be written first, and a failed write wins over whatever the reader met after it.
TEST(RepartoConUnEscritor, ElResultadoEsElDeIrBloqueABloque) {
  constexpr auto no = std::nullopt;
  const CasoUno casos[] = {
      {"fin en un bloque a medias", 5 * kTamano + 100, no, no, 0ms, no, 0ms, Recorrido::completo, 6},
      {"fin justo en el borde de un bloque", 4 * kTamano, no, no, 0ms, no, 0ms, Recorrido::completo, 4},
      {"flujo vacío", 0, no, no, 0ms, no, 0ms, Recorrido::completo, 0},
      {"escritor lento", 8 * kTamano, no, no, 0ms, no, 5ms, Recorrido::completo, 8},
      {"lector lento", 8 * kTamano, no, no, 5ms, no, 0ms, Recorrido::completo, 8},
      {"el lector falla en el bloque 5", 10 * kTamano, 5, no, 0ms, no, 5ms, fallo("lectura 5"), 5},
      {"el lector falla al empezar", 10 * kTamano, 0, no, 0ms, no, 0ms, fallo("lectura 0"), 0},
      {"parada a mitad", 10 * kTamano, no, 4, 0ms, no, 5ms, Recorrido::parado, 4},
      {"el escritor falla en el bloque 2", 10 * kTamano, no, no, 0ms, 2, 5ms, fallo("escritura 2"), 2},
      {"el escritor falla antes de que el lector falle más adelante", 10 * kTamano, 4, no, 0ms, 2, 10ms,
       fallo("escritura 2"), 2},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto reparto = Reparto::reservar(kEnVuelo, kTamano);
    ASSERT_TRUE(reparto.has_value()) << reparto.error();
    Lector lector{caso.largo, caso.lector_falla_en, caso.para_en, caso.lector_pausa};
    Escritor escritor{caso.escritor_falla_en, caso.escritor_pausa};
    const auto resultado =
        reparto
            ->recorrer(
                [&](Bloque& bloque, const std::stop_token& detener) { return lector(bloque, detener); },
                {[&](const Bloque& bloque) { return escritor(bloque); }})
            .front();

    EXPECT_EQ(resultado, caso.esperado);
    ASSERT_EQ(escritor.cuentas.size(), caso.bloques_escritos);
    const std::size_t bytes = std::min(caso.bloques_escritos * kTamano, caso.largo);
    EXPECT_EQ(escritor.recibido, flujo(bytes));
    // The count each block carried is the reader's own at the time it filled it.
    for (std::size_t i = 0; i < escritor.cuentas.size(); ++i)
      EXPECT_EQ(escritor.cuentas[i], std::min((i + 1) * kTamano, caso.largo));
  }
}

// The reader is never more than the ring ahead of the writer: memory stays bounded whatever the
// stream's length, and a writer that fails stops a reader waiting for room at once.
TEST(RepartoConUnEscritor, ElLectorNoSeAdelantaMasQueElAnillo) {
  auto reparto = Reparto::reservar(kEnVuelo, kTamano);
  ASSERT_TRUE(reparto.has_value());
  std::atomic<std::size_t> leidos = 0;
  std::atomic<std::size_t> escritos = 0;
  std::size_t adelanto_maximo = 0;
  const auto resultado = reparto
                             ->recorrer(
                                 [&](Bloque& bloque, const std::stop_token& detener) -> Resultado<Llenado> {
                                   if (detener.stop_requested()) return Llenado::parar;
                                   bloque.llenos = bloque.bytes.size();
                                   ++leidos;
                                   return Llenado::seguir;  // an endless stream
                                 },
                                 {[&](const Bloque&) -> Resultado<void> {
                                   std::this_thread::sleep_for(2ms);
                                   adelanto_maximo = std::max(adelanto_maximo, leidos - escritos);
                                   if (++escritos == 20) return fallo("pendrive lleno");
                                   return {};
                                 }})
                             .front();
  EXPECT_EQ(resultado, fallo("pendrive lleno"));
  // One block being written, the others filled and waiting or being filled.
  EXPECT_LE(adelanto_maximo, kEnVuelo);
  EXPECT_LE(leidos.load(), 20 + kEnVuelo + 1);
}

// A reader that is in the middle of a long fill when the writer fails is told to stop, and its own
// outcome then does not count.
TEST(RepartoConUnEscritor, UnFalloDelEscritorDetieneAlLector) {
  auto reparto = Reparto::reservar(kEnVuelo, kTamano);
  ASSERT_TRUE(reparto.has_value());
  std::atomic<bool> llenando_el_segundo = false;
  std::atomic<bool> vio_detener = false;
  std::size_t llenados = 0;
  const auto resultado = reparto->recorrer(
      [&](Bloque& bloque, const std::stop_token& detener) -> Resultado<Llenado> {
        if (++llenados == 1) {
          bloque.llenos = 1;
          return Llenado::seguir;
        }
        // A slow source: the fill goes on until the writer gives up.
        llenando_el_segundo = true;
        while (!detener.stop_requested()) std::this_thread::sleep_for(1ms);
        vio_detener = true;
        return fallo("lectura cortada tras el fallo");
      },
      {[&](const Bloque&) -> Resultado<void> {
        while (!llenando_el_segundo) std::this_thread::sleep_for(1ms);
        return fallo("escritura 0");
      }});
  EXPECT_EQ(resultado.front(), fallo("escritura 0"));
  EXPECT_TRUE(vio_detener);
}

// An exception on either side ends the run as a failure, never the process.
TEST(RepartoConUnEscritor, UnaExcepcionEsUnFallo) {
  auto reparto = Reparto::reservar(2, kTamano);
  ASSERT_TRUE(reparto.has_value());
  EXPECT_EQ(reparto
                ->recorrer([](Bloque&, const std::stop_token&)
                               -> Resultado<Llenado> { throw std::runtime_error("sin memoria"); },
                           {[](const Bloque&) -> Resultado<void> { return {}; }})
                .front(),
            fallo("sin memoria"));
  EXPECT_EQ(reparto
                ->recorrer(
                    [](Bloque& bloque, const std::stop_token&) -> Resultado<Llenado> {
                      bloque.llenos = 1;
                      return Llenado::seguir;
                    },
                    {[](const Bloque&) -> Resultado<void> { throw std::runtime_error("sin memoria"); }})
                .front(),
            fallo("sin memoria"));
}

}  // namespace
}  // namespace vorlane
