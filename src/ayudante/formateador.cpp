#include "ayudante/formateador.h"

#include "ayudante/disco.h"
#include "plataforma/instalacion.h"

namespace vorlane {

Resultado<void> formatear_pendrive(const Disco& disco, const plataforma::IdentidadDisco& identidad,
                                   ArchivoProgreso& progreso) {
  progreso.aviso(kEtapaPreparando, "Borrando y formateando el pendrive…");
  // The hold ends with the erase: the partitioning and format tools open the disk and its new
  // partition themselves, which an exclusive hold would refuse.
  if (auto borrado = borrar_disco(disco.id, identidad); !borrado) return fallo(borrado.error());
  if (auto formateado =
          plataforma::particionar_y_formatear(disco.id, disco.tamano, confirmacion_de(disco.id, identidad));
      !formateado)
    return formateado;
  progreso.aviso(kEtapaTerminando, "Terminando de formatear (no lo desconectes)…");
  // When the page says the pendrive is ready, nothing of it is left in the system's caches.
  plataforma::sincronizar_escrituras();
  return {};
}

}  // namespace vorlane
