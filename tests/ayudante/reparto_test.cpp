#include "ayudante/reparto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Every writer gets the whole stream, in order, as if it were alone with Tuberia: one that fails is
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

}  // namespace
}  // namespace vorlane
