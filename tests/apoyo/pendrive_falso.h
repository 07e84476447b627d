#pragma once
// A pendrive that lies (pendrive_falso.py): a loop device over a file in a FUSE mount that claims
// more than it keeps, or silently drops long writes. Needs root, /dev/fuse and the Debian fusepy
// module; disponible() says whether this machine has them.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/bucle.h"
#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "plataforma/proceso.h"

extern char** environ;

namespace vorlane::prueba {

// fusepy comes from Debian's package, so it is the system's interpreter that has it.
inline constexpr char kPythonDelSistema[] = "/usr/bin/python3";

class PendriveFalso {
 public:
  static bool disponible() {
    if (!puede_crear_bucles() || !std::filesystem::exists("/dev/fuse")) return false;
    auto r = plataforma::lanzar_y_esperar(kPythonDelSistema, {"-c", "import fusepy"});
    return r && r->codigo == 0;
  }

  // A device that claims `tamano` bytes, stored in `carpeta`/respaldo. `opciones` are the script's
  // (--real N, --pierde-desde D).
  PendriveFalso(const std::filesystem::path& carpeta, std::uint64_t tamano,
                const std::vector<std::string>& opciones)
      : montaje_(carpeta / "fuse"), respaldo_(carpeta / "respaldo") {
    std::filesystem::create_directories(montaje_);
    escribir_archivo(respaldo_, "");
    std::filesystem::resize_file(respaldo_, tamano);
    std::vector<std::string> args = {kPythonDelSistema,
                                     std::string(VORLANE_FUENTES) + "/tests/apoyo/pendrive_falso.py",
                                     montaje_.string(), respaldo_.string(), std::to_string(tamano)};
    args.insert(args.end(), opciones.begin(), opciones.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kPythonDelSistema, nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("python3 no arranca");
    // The mount is up once its file shows.
    for (int i = 0; i < 200 && !std::filesystem::exists(montaje_ / "disco"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(montaje_ / "disco")) {
      terminar();
      throw std::runtime_error("el pendrive falso no se montó");
    }
    ruta_ = std::string(
        recortar(ejecutar_o_lanzar("losetup", {"--find", "--show", (montaje_ / "disco").string()})));
  }
  ~PendriveFalso() {
    if (!ruta_.empty()) (void)plataforma::lanzar_y_esperar("losetup", {"--detach", ruta_});
    terminar();
  }
  PendriveFalso(const PendriveFalso&) = delete;
  PendriveFalso& operator=(const PendriveFalso&) = delete;

  const std::string& ruta() const { return ruta_; }
  std::string nombre() const { return std::filesystem::path(ruta_).filename().string(); }
  // What it really keeps.
  std::string respaldo() const { return leer_archivo(respaldo_); }

 private:
  void terminar() {
    (void)plataforma::lanzar_y_esperar("umount", {"--quiet", "--lazy", montaje_.string()});
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  std::filesystem::path montaje_;
  std::filesystem::path respaldo_;
  std::string ruta_;
  pid_t pid_ = 0;
};

}  // namespace vorlane::prueba
