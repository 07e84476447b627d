// Drives the installer copy the way the helper does, for bench/instalador.sh:
//   copiar_instalador_bench ORIGEN DESTINO PROGRESO [--verificar]
// copies the tree at ORIGEN into DESTINO; with --verificar, taking each file's digest as it goes and
// reading every file back from DESTINO afterwards, as the helper's check does. PROGRESO must exist
// (the records go there). Exit code 0 on success; the failure text on standard error otherwise.
#include <iostream>
#include <string_view>
#include <vector>

#include "ayudante/instalador.h"
#include "ayudante/verificacion_archivos.h"
#include "servicios/progreso.h"

int main(int argc, char** argv) {
  using namespace vorlane;
  const bool verificar = argc == 5 && std::string_view(argv[4]) == "--verificar";
  if (argc != 4 && !verificar) {
    std::cerr << "uso: copiar_instalador_bench ORIGEN DESTINO PROGRESO [--verificar]\n";
    return 2;
  }
  auto progreso = ArchivoProgreso::abrir(argv[3]);
  if (!progreso) {
    std::cerr << "progreso: " << progreso.error() << "\n";
    return 2;
  }
  std::vector<ArchivoEsperado> esperados;
  auto r = copiar_instalador(argv[1], argv[2], *progreso, {}, verificar ? &esperados : nullptr);
  if (r && verificar) r = verificar_archivos(argv[2], esperados, *progreso);
  if (!r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  return 0;
}
