#pragma once
// What kind of image a file is, told from its first bytes alone: a CD/DVD file system, a disk with a
// partition table, or a compressed container. Both roles ask before anything is erased: the window to
// warn about a file that would not boot, the helper to refuse an empty one.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane {

enum class TipoImagen {
  vacia,    // no bytes at all: nothing that could be written
  iso9660,  // ISO 9660 volume descriptor at 32 KiB (hybrid ISOs included)
  udf,      // UDF volume recognition sequence at 32 KiB, without ISO 9660
  gpt,      // GPT header in the second sector (512-byte or 4096-byte sectors)
  mbr,      // MBR boot signature 55 AA at the end of the first sector
  xz,
  gzip,
  bzip2,
  zstd,
  zip,
  desconocida,  // none of the above: no disk image that a computer could start from
};

// An empty file (an interrupted download, a file saved by mistake) holds nothing to write: both roles
// refuse it before the pendrive is touched.
inline constexpr std::string_view kImagenVacia =
    "La imagen está vacía (0 bytes): no hay nada que grabar. Si es una descarga, se cortó; vuelve a "
    "descargarla. No se tocó nada.";

// How many leading bytes reconocer_imagen looks at; fewer are fine for a shorter file.
inline constexpr std::size_t kBytesParaReconocer = std::size_t{64} * 1024;

// The kind of image whose first bytes (up to kBytesParaReconocer of them, all the file has when it is
// shorter) are `inicio`.
TipoImagen reconocer_imagen(std::span<const std::byte> inicio);

// The kind's name as the window hands it to the page: "vacia", "iso9660", "udf", "gpt", "mbr", "xz",
// "gzip", "bzip2", "zstd", "zip" or "desconocida".
std::string_view nombre_tipo_imagen(TipoImagen tipo);

// An optical disc file system (ISO 9660 or UDF): the only kind a Windows installer ISO can be.
bool es_imagen_optica(TipoImagen tipo);

// Reads the first bytes of the file at `ruta` (following links) and tells its kind. A failure is the
// system's error text, or "no es un archivo común" for a folder, a device or a pipe, which is never
// opened.
Resultado<TipoImagen> leer_tipo_imagen(const std::filesystem::path& ruta);

// The same, read from the current position of an open file.
Resultado<TipoImagen> leer_tipo_imagen(plataforma::Archivo& archivo);

// A chosen image opened for reading, when it is a regular file: "no es un archivo común" otherwise
// (opening a named pipe would wait for a writer for ever), or the system's text.
Resultado<plataforma::Archivo> abrir_imagen_elegida(const std::filesystem::path& ruta);

}  // namespace vorlane
