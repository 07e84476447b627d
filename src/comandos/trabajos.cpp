#include "comandos/trabajos.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vorlane {

void PiscinaHilos::enviar(std::function<void()> tarea) {
  std::unique_lock bloqueo(cerrojo_);
  cola_.push_back(std::move(tarea));
  // Each free thread takes one job; only jobs beyond them need a new thread.
  if (cola_.size() <= libres_ || (maximo_ != 0 && hilos_ >= maximo_)) {
    bloqueo.unlock();
    hay_tarea_.notify_one();
    return;
  }
  ++hilos_;
  ++libres_;
  bloqueo.unlock();
  try {
    std::thread([this] { trabajar(); }).detach();
  } catch (const std::system_error&) {
    // No thread now: the job stays queued for a thread that frees itself.
    const std::scoped_lock deshacer(cerrojo_);
    --hilos_;
    --libres_;
  }
}

void PiscinaHilos::trabajar() {
  std::unique_lock bloqueo(cerrojo_);
  for (;;) {
    hay_tarea_.wait(bloqueo, [this] { return !cola_.empty(); });
    auto tarea = std::move(cola_.front());
    cola_.pop_front();
    --libres_;
    bloqueo.unlock();
    try {
      tarea();
    } catch (...) {  // NOLINT(bugprone-empty-catch): every job answers its own failures before this
    }
    // Destroyed outside the lock: what the job holds may take a while to let go.
    tarea = nullptr;
    bloqueo.lock();
    ++libres_;
  }
}

TrabajosEnCurso& TrabajosEnCurso::del_proceso() {
  // Never destroyed: jobs may still end on worker threads while the process exits.
  static auto* lista = new TrabajosEnCurso();
  return *lista;
}

TrabajosEnCurso::Turno::~Turno() {
  if (lista_ != nullptr) lista_->terminar(numero_);
}

TrabajosEnCurso::Turno TrabajosEnCurso::empezar(std::function<void()> detener) {
  const std::scoped_lock bloqueo(cerrojo_);
  const auto numero = siguiente_++;
  trabajos_.emplace(numero, std::move(detener));
  return {*this, numero};
}

bool TrabajosEnCurso::cancelar_todo() {
  std::vector<std::function<void()>> detener;
  {
    const std::scoped_lock bloqueo(cerrojo_);
    for (const auto& [numero, d] : trabajos_) detener.push_back(d);
  }
  // Outside the lock: asking a job to stop may take a file operation.
  for (const auto& d : detener) {
    if (d) d();
  }
  return !detener.empty();
}

bool TrabajosEnCurso::hay_trabajos() const {
  const std::scoped_lock bloqueo(cerrojo_);
  return !trabajos_.empty();
}

void TrabajosEnCurso::terminar(std::uint64_t numero) {
  const std::scoped_lock bloqueo(cerrojo_);
  trabajos_.erase(numero);
}

}  // namespace vorlane
