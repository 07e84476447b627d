/*
 * Writes one fixed line to standard error and exits with code 1.
 */
#include "aplicacion.h"

#include <cstdio>
#include <cstdlib>

namespace vorlane {

void abrir_aplicacion() {
  std::fputs("no se pudo abrir Vorlane USB: esta versión todavía no trae la ventana\n", stderr);
  std::exit(1);
}

}  // namespace vorlane
