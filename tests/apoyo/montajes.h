#pragma once
// Mounts made or found by tests, undone whatever happens.
#include <sys/mount.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"

namespace vorlane::prueba {

namespace fs = std::filesystem;

// Whatever is still mounted below `raiz` when the test ends (a run that stopped half way) is detached,
// so that the loop device can go and the folder can be removed.
class DesmontarDebajo {
 public:
  explicit DesmontarDebajo(fs::path raiz) : raiz_(std::move(raiz)) {}
  ~DesmontarDebajo() {
    const std::string montajes = leer_archivo("/proc/self/mounts");
    for (const auto linea : lineas(montajes)) {
      std::istringstream campos{std::string(linea)};
      std::string fuente, punto;
      campos >> fuente >> punto;
      if (empieza_con(punto, raiz_.string())) ::umount2(punto.c_str(), MNT_DETACH);
    }
  }
  DesmontarDebajo(const DesmontarDebajo&) = delete;
  DesmontarDebajo& operator=(const DesmontarDebajo&) = delete;

 private:
  fs::path raiz_;
};

// A tmpfs whose source reads as the loop device holding the ISO stands in for an ISO the user had
// mounted: the table of mounts shows it as that device's mount.
class MontajeDeUsuario {
 public:
  MontajeDeUsuario(const std::string& dispositivo, const fs::path& carpeta) : carpeta_(carpeta) {
    fs::create_directories(carpeta);
    montado_ = ::mount(dispositivo.c_str(), carpeta.c_str(), "tmpfs", 0, "size=64m") == 0;
  }
  ~MontajeDeUsuario() {
    if (montado_) ::umount2(carpeta_.c_str(), MNT_DETACH);
  }
  MontajeDeUsuario(const MontajeDeUsuario&) = delete;
  MontajeDeUsuario& operator=(const MontajeDeUsuario&) = delete;
  bool montado() const { return montado_; }

 private:
  fs::path carpeta_;
  bool montado_ = false;
};

inline bool esta_montado(const fs::path& carpeta) {
  const std::string montajes = leer_archivo("/proc/self/mounts");
  for (const auto linea : lineas(montajes)) {
    if (linea.find(" " + carpeta.string() + " ") != std::string::npos) return true;
  }
  return false;
}

}  // namespace vorlane::prueba
