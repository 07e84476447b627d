// The readers that look inside a chosen image before anything is written: the CD/DVD directory reader
// (UDF and ISO 9660 trees) and the zstd frame walker. Any bytes must give an answer without a crash,
// an endless walk or an out-of-bounds read; a zstd size is only given for input that starts like a
// frame.
#include <cstddef>
#include <cstdint>
#include <span>

#include "comprobar.h"
#include "servicios/directorio_optico.h"
#include "servicios/tamano_zstd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  const auto bytes = std::as_bytes(std::span(datos, tamano));
  (void)vorlane::es_instalador_windows(bytes);
  const auto zstd = vorlane::tamano_zstd(bytes);
  if (zstd) {
    vorlane::fuzz::exigir(tamano >= 4, "un tamaño zstd sale de al menos una cabecera");
  }
  return 0;
}
