#include "ayudante/tuberia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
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

struct Caso {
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

// Whatever the speed of either side, the blocks arrive whole and in order, and the outcome is the one
// of reading and writing one block at a time: a failure or a stop lets the blocks read before it be
// written first, and a failed write wins over whatever the reader met after it.
TEST(Tuberia, ElResultadoEsElDeIrBloqueABloque) {
  constexpr auto no = std::nullopt;
  const Caso casos[] = {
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
    auto tuberia = Tuberia::reservar(kEnVuelo, kTamano);
    ASSERT_TRUE(tuberia.has_value()) << tuberia.error();
    Lector lector{caso.largo, caso.lector_falla_en, caso.para_en, caso.lector_pausa};
    Escritor escritor{caso.escritor_falla_en, caso.escritor_pausa};
    const auto resultado = tuberia->recorrer(
        [&](Bloque& bloque, const std::stop_token& detener) { return lector(bloque, detener); },
        [&](const Bloque& bloque) { return escritor(bloque); });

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
TEST(Tuberia, ElLectorNoSeAdelantaMasQueElAnillo) {
  auto tuberia = Tuberia::reservar(kEnVuelo, kTamano);
  ASSERT_TRUE(tuberia.has_value());
  std::atomic<std::size_t> leidos = 0;
  std::atomic<std::size_t> escritos = 0;
  std::size_t adelanto_maximo = 0;
  const auto resultado = tuberia->recorrer(
      [&](Bloque& bloque, const std::stop_token& detener) -> Resultado<Llenado> {
        if (detener.stop_requested()) return Llenado::parar;
        bloque.llenos = bloque.bytes.size();
        ++leidos;
        return Llenado::seguir;  // an endless stream
      },
      [&](const Bloque&) -> Resultado<void> {
        std::this_thread::sleep_for(2ms);
        adelanto_maximo = std::max(adelanto_maximo, leidos - escritos);
        if (++escritos == 20) return fallo("pendrive lleno");
        return {};
      });
  EXPECT_EQ(resultado, fallo("pendrive lleno"));
  // One block being written, the others filled and waiting or being filled.
  EXPECT_LE(adelanto_maximo, kEnVuelo);
  EXPECT_LE(leidos.load(), 20 + kEnVuelo + 1);
}

// A reader that is in the middle of a long fill when the writer fails is told to stop, and its own
// outcome then does not count.
TEST(Tuberia, UnFalloDelEscritorDetieneAlLector) {
  auto tuberia = Tuberia::reservar(kEnVuelo, kTamano);
  ASSERT_TRUE(tuberia.has_value());
  std::atomic<bool> llenando_el_segundo = false;
  std::atomic<bool> vio_detener = false;
  std::size_t llenados = 0;
  const auto resultado = tuberia->recorrer(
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
      [&](const Bloque&) -> Resultado<void> {
        while (!llenando_el_segundo) std::this_thread::sleep_for(1ms);
        return fallo("escritura 0");
      });
  EXPECT_EQ(resultado, fallo("escritura 0"));
  EXPECT_TRUE(vio_detener);
}

// An exception on either side ends the run as a failure, never the process.
TEST(Tuberia, UnaExcepcionEsUnFallo) {
  auto tuberia = Tuberia::reservar(2, kTamano);
  ASSERT_TRUE(tuberia.has_value());
  EXPECT_EQ(tuberia->recorrer([](Bloque&, const std::stop_token&)
                                  -> Resultado<Llenado> { throw std::runtime_error("sin memoria"); },
                              [](const Bloque&) -> Resultado<void> { return {}; }),
            fallo("sin memoria"));
  EXPECT_EQ(tuberia->recorrer(
                [](Bloque& bloque, const std::stop_token&) -> Resultado<Llenado> {
                  bloque.llenos = 1;
                  return Llenado::seguir;
                },
                [](const Bloque&) -> Resultado<void> { throw std::runtime_error("sin memoria"); }),
            fallo("sin memoria"));
}

}  // namespace
}  // namespace vorlane
