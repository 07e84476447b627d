#pragma once
// The two questions the page asks before writing: does a download fit, and how large is a file.
#include <cstdint>
#include <string>

#include "resultado.h"

namespace vorlane {

// Whether an image of `tamano` bytes fits in the download folder's drive with 200 MiB to spare.
// Answers true whenever it cannot find out. Blocking.
bool hay_espacio(std::uint64_t tamano);

// The file's length in bytes, or the system's error text.
Resultado<std::uint64_t> tamano_archivo(const std::string& ruta);

}  // namespace vorlane
