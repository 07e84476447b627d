#include "plataforma/cancelacion.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "nucleo/cancelacion.h"

namespace vorlane::plataforma {

namespace {

std::atomic<bool> perdida{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void al_perder_ventana(int) { perdida.store(true); }

}  // namespace

void vigilar_ventana(std::optional<unsigned long> ventana) {
  const pid_t padre = ::getppid();
  struct sigaction accion {};
  accion.sa_handler = al_perder_ventana;
  ::sigemptyset(&accion.sa_mask);
  // Blocking calls go on after the signal: the work notices it at its next block, where it can stop
  // cleanly.
  accion.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &accion, nullptr);
  ::sigaction(SIGHUP, &accion, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The window may have ended before the line above, and then the helper has another parent already.
  // pkexec runs the helper in its own process, so the window that named itself is its parent.
  if (::getppid() != padre || (ventana && static_cast<unsigned long>(padre) != *ventana)) perdida.store(true);
}

bool ventana_perdida() { return perdida.load(); }

PedidoCancelacion::PedidoCancelacion(const std::filesystem::path& progreso)
    : nombre_(ruta_cancelacion(progreso).filename()) {
  auto carpeta = progreso.parent_path();
  if (carpeta.empty()) carpeta = ".";
  carpeta_ = ::open(carpeta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat estado {};
  if (carpeta_ >= 0 && ::fstatat(carpeta_, progreso.filename().c_str(), &estado, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(estado.st_mode)) {
    dueno_ = estado.st_uid;
  }
}

PedidoCancelacion::~PedidoCancelacion() {
  if (carpeta_ >= 0) ::close(carpeta_);
}

bool PedidoCancelacion::pedido() const {
  if (carpeta_ < 0) return false;
  struct stat estado {};
  // Looked at, never opened: a link, a FIFO or a device by this name is nothing.
  if (::fstatat(carpeta_, nombre_.c_str(), &estado, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(estado.st_mode)) return false;
  return estado.st_uid == 0 || (dueno_ && estado.st_uid == *dueno_);
}

}  // namespace vorlane::plataforma
