#include "plataforma/ventana.h"

#include <cstdio>
#include <cstdlib>

namespace vorlane::plataforma {

// The window on Windows is the system's WebView2 runtime, whose SDK this build does not have yet.
void cargar_ventana() {
  std::fputs(
      "no se pudo abrir Vorlane USB: esta versión para Windows todavía no trae la ventana "
      "(necesita WebView2)\n",
      stderr);
  std::exit(1);
}

}  // namespace vorlane::plataforma
