// Drives the download and the digest check the way the program does, for bench/descarga.sh:
//   descargar_bench descargar URL NOMBRE CARPETA   download into CARPETA (no digest check)
//   descargar_bench verificar SHA256 ARCHIVO       hash the file and compare
// Exit code 0 on success; the failure text on standard error otherwise.
#include <iostream>

#include "descarga/descarga.h"

int main(int argc, char** argv) {
  using namespace vorlane;
  const std::string orden = argc > 1 ? argv[1] : "";
  auto nada = [](const nlohmann::json&) {};
  if (orden == "descargar" && argc == 5) {
    auto r = descargar(argv[2], argv[3], std::nullopt, nada, EntornoDescarga{argv[4], crear_agente()});
    if (!r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    return 0;
  }
  if (orden == "verificar" && argc == 4) {
    auto r = verificar_sha256(std::string(argv[2]), argv[3], nada);
    if (!r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    if (!*r) std::cerr << "no coincide\n";
    return *r ? 0 : 1;
  }
  std::cerr << "uso: descargar_bench descargar URL NOMBRE CARPETA | verificar SHA256 ARCHIVO\n";
  return 2;
}
