// Process entry: the role is decided once, from the command line, before anything is set up.
#include <cstdlib>
#include <string>
#include <vector>

#include "aplicacion.h"
#include "ayudante/ayudante.h"
#include "entrada.h"
#include "plataforma/sistema.h"

int main(int argc, char** argv) {
  const std::vector<std::string> argumentos = vorlane::plataforma::argumentos_del_proceso(argc, argv);
  if (vorlane::es_rol_ayudante(argumentos)) {
    // exit() flushes pending standard output before the process ends with the helper's code.
    std::exit(vorlane::ejecutar_ayudante({argumentos.begin() + 2, argumentos.end()}));
  }
  vorlane::abrir_aplicacion();
  return 0;
}
