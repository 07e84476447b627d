#include "plataforma/espacio.h"

#include "plataforma/herramientas.h"
#include "plataforma/sistema.h"
#include "plataforma/windows/textos/espacio_windows.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma {

// PowerShell's DriveInfo on the folder's drive root: the bytes this user may still write there.
std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& carpeta) {
  auto salida = ejecutar_powershell(windows::guion_espacio_libre(texto_de_ruta(carpeta)));
  if (!salida) return std::nullopt;
  return windows::leer_espacio_libre(*salida);
}

}  // namespace vorlane::plataforma
