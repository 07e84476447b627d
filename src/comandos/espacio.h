#pragma once
// The two questions the page asks before writing: does a download fit, and how large is a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "nucleo/resultado.h"

namespace vorlane {

// Whether an image of `tamano` bytes fits in the download folder's drive with 200 MiB to spare.
// With the image's file name, the bytes of it already in the download folder count as room already
// taken (see bytes_ya_descargados). Answers true whenever it cannot find out. Blocking.
bool hay_espacio(std::uint64_t tamano, const std::optional<std::string>& nombre = std::nullopt);

// The sizes of the final and the partial file of `nombre` in `carpeta`, each counted when it is a
// regular file (links are not followed); 0 for a name the download would refuse.
std::uint64_t bytes_ya_descargados(const std::filesystem::path& carpeta, const std::string& nombre);

// Room kept free beyond the image: 200 MiB.
inline constexpr std::uint64_t kMargenEspacio = 209715200;

// The rule behind hay_espacio: true when the free space is unknown or greater than tamano + margin.
bool cabe_con_margen(std::optional<std::uint64_t> libre, std::uint64_t tamano);

// The size of the image the file holds: its length, or for a compressed image the size of the image
// inside as its format records it (or as decoding a small file gives it); nullopt when that size is not
// known. A file that cannot be read fails with the system's error text.
Resultado<std::optional<std::uint64_t>> tamano_archivo(const std::string& ruta);

}  // namespace vorlane
