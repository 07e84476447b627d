#include "comandos/trabajos.h"

#include <utility>
#include <vector>

namespace vorlane {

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
