#include "comandos/espacio.h"

#include <filesystem>
#include <system_error>

#include "descarga/descarga.h"
#include "plataforma/espacio.h"
#include "plataforma/sistema.h"

namespace vorlane {

bool cabe_con_margen(std::optional<std::uint64_t> libre, std::uint64_t tamano) {
  if (!libre) return true;
  // Free space must exceed size + margin; written as a subtraction so a huge size cannot wrap.
  return *libre > tamano && *libre - tamano > kMargenEspacio;
}

bool hay_espacio(std::uint64_t tamano) {
  auto carpeta = carpeta_descargas();
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);  // a failure still leaves the drive to ask
  return cabe_con_margen(plataforma::espacio_libre(carpeta), tamano);
}

Resultado<std::uint64_t> tamano_archivo(const std::string& ruta) {
  std::error_code ec;
  auto tamano = std::filesystem::file_size(plataforma::ruta_de_texto(ruta), ec);
  if (ec) return fallo(plataforma::texto_error(ec));
  return static_cast<std::uint64_t>(tamano);
}

}  // namespace vorlane
