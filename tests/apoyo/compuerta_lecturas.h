#pragma once
// A gate on the reads of one file by other processes, for tests that stop a copy at a known block.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorlane::prueba {

inline constexpr auto kEsperaMaximaCompuerta = std::chrono::seconds(60);

// Holds the reads of one file by other processes: the first `libres` go through, every later one
// waits in the kernel until `soltar`. A test thus stops the helper's copy at a known block, with no
// timing involved; a read still held after a minute goes on anyway, so a test that never lets
// go fails instead of hanging. Built on fanotify permission events, which need root and a kernel that
// offers them.
class CompuertaLecturas {
 public:
  CompuertaLecturas(const std::filesystem::path& archivo, int libres) : libres_(libres) {
    fanotify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fanotify_ < 0) return;
    parar_ = ::eventfd(0, EFD_CLOEXEC);
    if (parar_ < 0 ||
        ::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, archivo.c_str()) != 0)
      return;
    hilo_ = std::thread([this] { vigilar(); });
  }
  ~CompuertaLecturas() {
    soltar();
    if (hilo_.joinable()) {
      const std::uint64_t uno = 1;
      (void)::write(parar_, &uno, sizeof uno);
      hilo_.join();
    }
    // Closing the group lets any read still waiting go on.
    if (parar_ >= 0) ::close(parar_);
    if (fanotify_ >= 0) ::close(fanotify_);
  }
  CompuertaLecturas(const CompuertaLecturas&) = delete;
  CompuertaLecturas& operator=(const CompuertaLecturas&) = delete;

  bool activa() const { return hilo_.joinable(); }

  // The process whose read is being held, once one is.
  std::optional<pid_t> esperar_retenida() {
    std::unique_lock cerrojo(m_);
    if (!cambio_.wait_for(cerrojo, kEsperaMaximaCompuerta, [this] { return !retenidas_.empty(); }))
      return std::nullopt;
    return lector_;
  }

  // Lets the held reads and every later one through.
  void soltar() {
    std::lock_guard cerrojo(m_);
    abrir();
  }

 private:
  // With m_ held.
  void abrir() {
    abierta_ = true;
    for (const int fd : retenidas_) permitir(fd);
    retenidas_.clear();
  }

  void permitir(int fd) {
    const fanotify_response respuesta{fd, FAN_ALLOW};
    (void)::write(fanotify_, &respuesta, sizeof respuesta);
    ::close(fd);
  }

  void vigilar() {
    alignas(fanotify_event_metadata) char bufer[4096];
    pollfd vigilados[2] = {{fanotify_, POLLIN, 0}, {parar_, POLLIN, 0}};
    for (;;) {
      const int listos = ::poll(vigilados, 2, 1000);
      if (listos < 0 && errno == EINTR) continue;
      if (listos < 0 || vigilados[1].revents != 0) return;
      if (listos == 0) {
        std::lock_guard cerrojo(m_);
        if (!retenidas_.empty() &&
            std::chrono::steady_clock::now() - retenida_desde_ > kEsperaMaximaCompuerta)
          abrir();
        continue;
      }
      ssize_t leidos = ::read(fanotify_, bufer, sizeof bufer);
      if (leidos < 0 && errno == EINTR) continue;
      if (leidos <= 0) return;
      auto* evento = reinterpret_cast<const fanotify_event_metadata*>(bufer);
      for (; FAN_EVENT_OK(evento, leidos); evento = FAN_EVENT_NEXT(evento, leidos)) {
        if (evento->fd < 0) continue;
        std::lock_guard cerrojo(m_);
        if (abierta_ || libres_ > 0) {
          if (!abierta_) --libres_;
          permitir(evento->fd);
        } else {
          if (retenidas_.empty()) retenida_desde_ = std::chrono::steady_clock::now();
          retenidas_.push_back(evento->fd);
          lector_ = evento->pid;
          cambio_.notify_all();
        }
      }
    }
  }

  int fanotify_ = -1;
  int parar_ = -1;
  std::mutex m_;
  std::condition_variable cambio_;
  int libres_;
  bool abierta_ = false;
  std::vector<int> retenidas_;
  pid_t lector_ = 0;
  std::chrono::steady_clock::time_point retenida_desde_;
  std::thread hilo_;
};

}  // namespace vorlane::prueba
