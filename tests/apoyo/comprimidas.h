#pragma once

// Compressed images made at test time with the standard tools (xz, gzip, bzip2, zstd, zip).

#include <lzma.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apoyo/bucle.h"

namespace vorlane::prueba {

struct FormatoComprimido {
  const char* nombre;
  const char* extension;
  // Whether the file's own metadata gives the image size (xz index, zstd frame header, zip entry).
  bool tamano_conocido;
};

// Every way of compressing an image that the writer takes, multi-block and streamed forms included.
inline const std::vector<FormatoComprimido>& formatos_comprimidos() {
  static const std::vector<FormatoComprimido> formatos = {
      {"xz-bloques", "xz", true}, {"xz-un-bloque", "xz", true},  {"gzip", "gz", false},
      {"bzip2", "bz2", false},    {"zstd", "zst", true},         {"zstd-sin-tamano", "zst", false},
      {"zip", "zip", true},       {"zip-guardado", "zip", true}, {"zstd-varios-marcos", "zst", true},
  };
  return formatos;
}

// Compresses `imagen` (left in place) in `formato` and returns the new file's path, next to it.
inline std::filesystem::path comprimir(const std::filesystem::path& imagen,
                                       const FormatoComprimido& formato) {
  const std::string entrada = imagen.string();
  const std::string salida = entrada + "." + formato.nombre + "." + formato.extension;
  const std::string nombre = formato.nombre;
  if (nombre == "xz-bloques") {
    ejecutar_o_lanzar("sh", {"-c", "xz -c -T2 --block-size=1MiB -0 \"$1\" > \"$2\"", "sh", entrada, salida});
  } else if (nombre == "xz-un-bloque") {
    ejecutar_o_lanzar("sh", {"-c", "xz -c -T1 -1 \"$1\" > \"$2\"", "sh", entrada, salida});
  } else if (nombre == "gzip") {
    ejecutar_o_lanzar("sh", {"-c", "gzip -c \"$1\" > \"$2\"", "sh", entrada, salida});
  } else if (nombre == "bzip2") {
    ejecutar_o_lanzar("sh", {"-c", "bzip2 -c \"$1\" > \"$2\"", "sh", entrada, salida});
  } else if (nombre == "zstd") {
    ejecutar_o_lanzar("zstd", {"-q", "-f", entrada, "-o", salida});
  } else if (nombre == "zstd-sin-tamano") {
    // Through a pipe, as a streaming producer writes it: no content size in the frame header.
    ejecutar_o_lanzar("sh", {"-c", "cat \"$1\" | zstd -q -c > \"$2\"", "sh", entrada, salida});
  } else if (nombre == "zstd-varios-marcos") {
    // Two frames one after the other, each with its own content size, as parallel encoders write them.
    const std::string guion =
        "head -c 3000000 \"$1\" > \"$2.a\" && tail -c +3000001 \"$1\" > \"$2.b\" && "
        "zstd -q -c \"$2.a\" > \"$2\" && zstd -q -c \"$2.b\" >> \"$2\" && rm \"$2.a\" \"$2.b\"";
    ejecutar_o_lanzar("sh", {"-c", guion, "sh", entrada, salida});
  } else if (nombre == "zip") {
    ejecutar_o_lanzar("zip", {"-q", "-j", salida, entrada});
  } else if (nombre == "zip-guardado") {
    ejecutar_o_lanzar("zip", {"-q", "-0", "-j", salida, entrada});
  } else {
    throw std::runtime_error("formato desconocido: " + nombre);
  }
  return salida;
}

// An .xz file as the tool wrote it, with its first block's dictionary declared as 4 GiB - 1 instead:
// still valid (its data never reaches that far back), but its decoder would take about 4 GiB.
inline std::string con_diccionario_enorme(std::string xz) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(xz.data());
  lzma_stream_flags banderas{};
  if (xz.size() <= LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&banderas, bytes) != LZMA_OK)
    throw std::runtime_error("no es un .xz");
  std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filtros{};
  lzma_block bloque{};
  bloque.version = 1;
  bloque.check = banderas.check;
  bloque.filters = filtros.data();
  bloque.header_size = lzma_block_header_size_decode(bytes[LZMA_STREAM_HEADER_SIZE]);
  if (lzma_block_header_decode(&bloque, nullptr, bytes + LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
    throw std::runtime_error("cabecera de bloque ilegible");
  const std::uint32_t largo = bloque.header_size;
  for (auto& f : filtros) {
    if (f.id == LZMA_FILTER_LZMA2) static_cast<lzma_options_lzma*>(f.options)->dict_size = UINT32_MAX;
  }
  const bool bien = lzma_block_header_size(&bloque) == LZMA_OK && bloque.header_size == largo &&
                    lzma_block_header_encode(&bloque, bytes + LZMA_STREAM_HEADER_SIZE) == LZMA_OK;
  lzma_filters_free(filtros.data(), nullptr);
  if (!bien) throw std::runtime_error("no se pudo reescribir la cabecera de bloque");
  return xz;
}

}  // namespace vorlane::prueba
