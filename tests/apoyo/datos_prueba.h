#pragma once

// Test data shared by the tests that write or download images.

#include <cstdint>
#include <span>
#include <string>

#include "plataforma/sha256.h"

namespace vorlane::prueba {

// The SHA-256 of `datos` as lowercase hexadecimal.
inline std::string sha256_de(const std::string& datos) {
  plataforma::Sha256 sha;
  sha.actualizar(std::as_bytes(std::span(datos)));
  return sha.terminar();
}

// `tamano` bytes that differ from position to position and from block to block, so that a misplaced,
// repeated or missing piece shows; another `semilla` gives other bytes, for files that must differ.
inline std::string imagen_de(std::uint64_t tamano, unsigned semilla = 0) {
  std::string imagen(tamano, '\0');
  const std::uint64_t paso = 13 + 2 * std::uint64_t{semilla};
  for (std::uint64_t i = 0; i < tamano; ++i)
    imagen[i] = static_cast<char>((i * paso + semilla + i / 4093) & 0xff);
  return imagen;
}

}  // namespace vorlane::prueba
