#pragma once
// A block device made read-only for a test.
#include <string>
#include <utility>

#include "apoyo/bucle.h"
#include "plataforma/proceso.h"

namespace vorlane::prueba {

// A block device made read-only for the guard's lifetime. The flag outlives the loop device's detach
// (the next user of that device would find it read-only), so it is always cleared again.
class SoloLectura {
 public:
  explicit SoloLectura(std::string dispositivo) : dispositivo_(std::move(dispositivo)) {
    ejecutar_o_lanzar("blockdev", {"--setro", dispositivo_});
  }
  ~SoloLectura() { (void)plataforma::lanzar_y_esperar("blockdev", {"--setrw", dispositivo_}); }
  SoloLectura(const SoloLectura&) = delete;
  SoloLectura& operator=(const SoloLectura&) = delete;

 private:
  std::string dispositivo_;
};

}  // namespace vorlane::prueba
