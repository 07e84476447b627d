// Runs the capacity probe of the raw writer on a whole device, for bench/capacidad.sh:
//   capacidad_bench DISPOSITIVO   probe the device over its whole size; prints the seconds taken
// The device is opened as the helper opens a pendrive (direct, synchronous writes). Exit code 0
// when the probe passes; the failure text on standard error otherwise.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <iostream>

#include "ayudante/verificacion.h"

int main(int argc, char** argv) {
  using namespace vorlane;
  if (argc != 2) {
    std::cerr << "uso: capacidad_bench DISPOSITIVO\n";
    return 2;
  }
  plataforma::Archivo disco(::open(argv[1], O_RDWR | O_EXCL | O_DIRECT | O_SYNC | O_CLOEXEC));
  std::uint64_t tamano = 0;
  if (!disco.abierto() || ::ioctl(static_cast<int>(disco.descriptor()), BLKGETSIZE64, &tamano) != 0) {
    std::cerr << argv[1] << ": no se pudo abrir\n";
    return 2;
  }
  const auto inicio = std::chrono::steady_clock::now();
  const auto resultado = comprobar_capacidad(disco, tamano, tamano);
  const std::chrono::duration<double> segundos = std::chrono::steady_clock::now() - inicio;
  std::cout << segundos.count() << "\n";
  if (!resultado) {
    std::cerr << resultado.error() << "\n";
    return 1;
  }
  return 0;
}
