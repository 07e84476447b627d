#pragma once
// Decoding compressed images (.xz, .gz, .bz2, .zst, a .zip holding one image) with the codecs' own
// libraries, and the image size their metadata announces. The Windows build has no codec libraries:
// there both answer that compressed images cannot be read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "nucleo/contenedor_imagen.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane::plataforma {

// One read of compressed bytes from wherever they come from (a file, an HTTP body); 0 at the end.
using LeerComprimido = std::function<Resultado<std::size_t>(std::span<std::byte>)>;

class Descompresor {
 public:
  virtual ~Descompresor() = default;
  // Up to destino.size() image bytes; 0 at the end of the image. A failure of `LeerComprimido` comes
  // back as its own text; damaged or cut data as a text that says so.
  virtual Resultado<std::size_t> leer(std::span<std::byte> destino) = 0;
  // The size announced at the start of the stream, if any: a zip entry's, the image's; the first zstd
  // frame's, where further frames may follow.
  virtual std::optional<std::uint64_t> tamano_anunciado() const = 0;
  // Whether the last failure came from `LeerComprimido` rather than from the data.
  virtual bool fallo_al_leer() const = 0;
};

// A decoder of `contenedor` pulling from `leer`. For a zip it reads up to the first entry's header and
// refuses an entry that is no image.
Resultado<std::unique_ptr<Descompresor>> crear_descompresor(Contenedor contenedor, LeerComprimido leer);

// The size of the image inside the compressed file `archivo`, from the format's metadata (xz index, zip
// central directory); nullopt for the other formats (a zstd file's frames are walked by the shared
// code, which needs no decoder). A zip holding more than one file, or no image, fails. Moves the file
// position.
Resultado<std::optional<std::uint64_t>> tamano_descomprimido(Archivo& archivo, Contenedor contenedor);

}  // namespace vorlane::plataforma
