#pragma once
// The two sides of a run over a ring of blocks, for the tests of Reparto: a reader of a
// known stream and a writer that keeps what it got, each able to be slow or to fail at a given block.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ayudante/reparto.h"

namespace vorlane::prueba {

inline constexpr std::size_t kTamano = 4096;
inline constexpr std::size_t kEnVuelo = 3;

// A stream of `largo` bytes cut into blocks, as a reader would fill them: every block full but the
// last. It may fail, or be asked to stop, when it comes to a given block.
struct Lector {
  Lector(std::size_t largo, std::optional<std::size_t> falla_en, std::optional<std::size_t> para_en,
         std::chrono::milliseconds pausa)
      : largo(largo), falla_en(falla_en), para_en(para_en), pausa(pausa) {}
  std::size_t largo = 0;
  std::optional<std::size_t> falla_en;  // the block whose filling fails
  std::optional<std::size_t> para_en;   // the block during which a stop is requested
  std::chrono::milliseconds pausa{0};   // time taken by every block

  std::size_t posicion = 0;
  std::size_t bloque = 0;

  Resultado<Llenado> operator()(Bloque& destino, const std::stop_token& detener) {
    std::this_thread::sleep_for(pausa);
    if (detener.stop_requested()) return Llenado::parar;
    const std::size_t numero = bloque++;
    if (falla_en == numero) return fallo("lectura " + std::to_string(numero));
    if (para_en == numero) return Llenado::parar;
    const std::size_t n = std::min(destino.bytes.size(), largo - posicion);
    for (std::size_t i = 0; i < n; ++i) destino.bytes[i] = static_cast<std::byte>((posicion + i) % 251);
    posicion += n;
    destino.llenos = n;
    destino.cuenta = posicion;
    return posicion == largo ? Llenado::fin : Llenado::seguir;
  }
};

// What a writer got, in order, and a writer that fails at a given block.
struct Escritor {
  Escritor(std::optional<std::size_t> falla_en, std::chrono::milliseconds pausa)
      : falla_en(falla_en), pausa(pausa) {}
  std::optional<std::size_t> falla_en;
  std::chrono::milliseconds pausa{0};

  std::string recibido;
  std::vector<std::uint64_t> cuentas;

  Resultado<void> operator()(const Bloque& bloque) {
    std::this_thread::sleep_for(pausa);
    if (falla_en == cuentas.size()) return fallo("escritura " + std::to_string(cuentas.size()));
    recibido.append(reinterpret_cast<const char*>(bloque.bytes.data()), bloque.llenos);
    cuentas.push_back(bloque.cuenta.value_or(0));
    return {};
  }
};

inline std::string flujo(std::size_t largo) {
  std::string datos(largo, '\0');
  for (std::size_t i = 0; i < largo; ++i) datos[i] = static_cast<char>(i % 251);
  return datos;
}

}  // namespace vorlane::prueba
