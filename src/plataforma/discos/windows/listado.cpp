#include "plataforma/discos/listado.h"

#include <string>

#include "plataforma/discos/windows/textos/lista_discos.h"
#include "plataforma/herramientas.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane {

// PowerShell gathers the USB and removable disks through CIM and prints them as JSON; the shared
// rules decide which of them may be offered.
Resultado<std::vector<Disco>> listar_discos() {
  auto salida = ejecutar_powershell(std::string(plataforma::windows::guion_lista_discos()));
  if (!salida) return fallo(salida.error());
  return plataforma::windows::leer_lista_discos(*salida);
}

bool archivo_en_disco(const std::filesystem::path& /*ruta*/, const std::string& /*id*/) { return false; }

bool dispositivo_en_disco(std::uint64_t /*dispositivo*/, const std::string& /*id*/) { return false; }

}  // namespace vorlane
