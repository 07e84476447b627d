#pragma once
// The size of the image inside a .zst file, from its frame headers: the sum of every frame's content
// size, walking the frames block header by block header without decoding anything.
#include <cstdint>
#include <optional>
#include <span>

#include "servicios/directorio_optico.h"

namespace vorlane {

// The decoded size of the `largo` bytes that `leer` reads: nullopt when a frame does not record its
// content size (a stream written through a pipe), when the frames do not end exactly at the end, or
// when something is not a zstd frame. Skippable frames count for nothing. Only a failure of `leer` is
// a failure.
Resultado<std::optional<std::uint64_t>> tamano_zstd(const LeerImagen& leer, std::uint64_t largo);

// The same of bytes held in memory (tests, fuzzing).
std::optional<std::uint64_t> tamano_zstd(std::span<const std::byte> datos);

}  // namespace vorlane
