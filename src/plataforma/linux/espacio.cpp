#include "plataforma/espacio.h"

#include <sys/statvfs.h>

#include <limits>

namespace vorlane::plataforma {

std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& carpeta) {
  struct statvfs datos {};
  if (::statvfs(carpeta.c_str(), &datos) != 0) return std::nullopt;
  // A product past 64 bits reads as the most there can be.
  const std::uint64_t bloques = datos.f_bavail;
  const std::uint64_t lado = datos.f_frsize;
  if (lado != 0 && bloques > std::numeric_limits<std::uint64_t>::max() / lado) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bloques * lado;
}

}  // namespace vorlane::plataforma
