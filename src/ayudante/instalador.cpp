#include "ayudante/instalador.h"

namespace vorlane {

Resultado<void> preparar_windows(const Encargo&, const Disco&, ArchivoProgreso&) {
  return fallo("Esta versión todavía no prepara pendrives de instalación de Windows.");
}

}  // namespace vorlane
