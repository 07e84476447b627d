#pragma once
// The size of the image inside a compressed file as the file itself records it, read before anything
// is decoded: every zstd frame's content size added up, the xz index, the zip entry.
#include <cstdint>
#include <optional>

#include "nucleo/contenedor_imagen.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane {

// The decoded size of the compressed file `archivo`, `largo` bytes long, holding `contenedor`:
// nothing when the format does not record it whole (gzip, bzip2, a zstd frame written through a pipe).
// A zip holding more than one file, or no image, fails. Moves the file position.
Resultado<std::optional<std::uint64_t>> tamano_registrado(plataforma::Archivo& archivo, Contenedor contenedor,
                                                          std::uint64_t largo);

}  // namespace vorlane
