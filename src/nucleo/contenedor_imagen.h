#pragma once
// Compressed images: which container a file or stream is, told by its first bytes alone.
#include <cstddef>
#include <span>
#include <string_view>

namespace vorlane {

enum class Contenedor { ninguno, xz, gzip, bzip2, zstd, zip };

// Enough leading bytes to tell every container apart.
inline constexpr std::size_t kBytesContenedor = 6;

// The container whose magic number `primeros` starts with; `ninguno` for a plain image (or too few bytes).
Contenedor detectar_contenedor(std::span<const std::byte> primeros);

// Short lower-case name for messages ("xz", "gzip", "bzip2", "zstd", "zip"; "" for `ninguno`).
std::string_view nombre_contenedor(Contenedor contenedor);

// Whether the name of an entry inside a .zip is an image the pendrive can take (.iso or .img, any case).
bool nombre_de_imagen(std::string_view nombre);

}  // namespace vorlane
