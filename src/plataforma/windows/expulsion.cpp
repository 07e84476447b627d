/*
 * Ejecting always fails here, with a message that sends the user to the taskbar.
 */
#include "plataforma/expulsion.h"

namespace vorlane::plataforma {

Resultado<void> expulsar_disco(const std::string&) {
  return fallo(
      "Vorlane USB todavía no puede expulsar el pendrive en Windows: usa «Quitar hardware de forma segura» "
      "en la barra de tareas.");
}

}  // namespace vorlane::plataforma
