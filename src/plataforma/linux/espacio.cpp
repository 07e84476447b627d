#include "plataforma/espacio.h"

#include <sys/statvfs.h>

namespace vorlane::plataforma {

std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& carpeta) {
  struct statvfs datos {};
  if (::statvfs(carpeta.c_str(), &datos) != 0) return std::nullopt;
  unsigned __int128 libre = static_cast<unsigned __int128>(datos.f_bavail) * datos.f_frsize;
  if (libre > UINT64_MAX) return UINT64_MAX;
  return static_cast<std::uint64_t>(libre);
}

}  // namespace vorlane::plataforma
