#pragma once

// Compressed images made at test time with the standard tools (xz, gzip, bzip2, zstd, zip).

#include <filesystem>
#include <optional>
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
      {"zip", "zip", true},       {"zip-guardado", "zip", true},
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
  } else if (nombre == "zip") {
    ejecutar_o_lanzar("zip", {"-q", "-j", salida, entrada});
  } else if (nombre == "zip-guardado") {
    ejecutar_o_lanzar("zip", {"-q", "-0", "-j", salida, entrada});
  } else {
    throw std::runtime_error("formato desconocido: " + nombre);
  }
  return salida;
}

}  // namespace vorlane::prueba
