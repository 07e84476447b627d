// Process entry: the role is decided once, from the command line, before anything is set up.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ayudante/ayudante.h"
#include "nucleo/rol.h"
#include "plataforma/sistema.h"
#include "plataforma/ventana.h"

int main(int argc, char** argv) {
  // Both roles word the system's error texts in the user's language.
  vorlane::plataforma::usar_idioma_del_entorno();
  const std::vector<std::string> argumentos = vorlane::plataforma::argumentos_del_proceso(argc, argv);
  if (vorlane::es_rol_ayudante(argumentos)) {
    // Returning from main flushes pending standard output before the process ends with the helper's code.
    return vorlane::ejecutar_ayudante({argumentos.begin() + 2, argumentos.end()});
  }
  vorlane::plataforma::cargar_ventana();
  // The window is closed: end now with code 0. Commands still running on worker threads are dropped
  // with the process; running static destructors under them could crash it on the way out.
  std::fflush(nullptr);
  std::_Exit(0);
}
