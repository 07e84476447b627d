/*
 * Refuses the job with a fixed text, leaving disk and progress untouched.
 */
#include "ayudante/grabador.h"

namespace vorlane {

Resultado<void> descargar_y_grabar(const Encargo&, const Disco&, ArchivoProgreso&) {
  return fallo("Esta versión todavía no graba imágenes directamente desde internet.");
}

}  // namespace vorlane
