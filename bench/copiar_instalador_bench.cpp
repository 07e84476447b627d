// Drives the installer copy the way the helper does, for bench/instalador.sh:
//   copiar_instalador_bench ORIGEN DESTINO PROGRESO   copy the tree at ORIGEN into DESTINO
// PROGRESO must exist (the records go there). Exit code 0 on success; the failure text on standard
// error otherwise.
#include <iostream>

#include "ayudante/instalador.h"
#include "nucleo/progreso.h"

int main(int argc, char** argv) {
  using namespace vorlane;
  if (argc != 4) {
    std::cerr << "uso: copiar_instalador_bench ORIGEN DESTINO PROGRESO\n";
    return 2;
  }
  auto progreso = ArchivoProgreso::abrir(argv[3]);
  if (!progreso) {
    std::cerr << "progreso: " << progreso.error() << "\n";
    return 2;
  }
  auto r = copiar_instalador(argv[1], argv[2], *progreso);
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  return 0;
}
