#pragma once
// A small tmpfs of a test's own, mounted on a folder the test created, so that a file system fills up
// or runs out of entries on cue. Unmounted whatever happens. Needs root.
#include <sys/mount.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "plataforma/sistema.h"

namespace vorlane::prueba {

class MontajeTmpfs {
 public:
  // `opciones` as for mount -o, such as "size=4m" or "nr_inodes=2".
  MontajeTmpfs(std::filesystem::path carpeta, const std::string& opciones) : carpeta_(std::move(carpeta)) {
    if (::mount("tmpfs", carpeta_.c_str(), "tmpfs", 0, opciones.c_str()) != 0)
      throw std::runtime_error("mount tmpfs " + opciones + ": " + plataforma::ultimo_error());
  }
  ~MontajeTmpfs() { ::umount2(carpeta_.c_str(), MNT_DETACH); }
  MontajeTmpfs(const MontajeTmpfs&) = delete;
  MontajeTmpfs& operator=(const MontajeTmpfs&) = delete;

 private:
  std::filesystem::path carpeta_;
};

}  // namespace vorlane::prueba
