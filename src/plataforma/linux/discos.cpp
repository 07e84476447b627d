#include "plataforma/discos.h"

#include "nucleo/herramientas.h"
#include "plataforma/linux/textos/lsblk.h"

namespace vorlane {

// lsblk is found through PATH like every other tool, never by a fixed path.
Resultado<std::vector<Disco>> listar_discos() {
  auto salida = ejecutar("lsblk", argumentos_lsblk());
  if (!salida) return fallo(salida.error());
  return leer_lsblk(*salida);
}

}  // namespace vorlane
