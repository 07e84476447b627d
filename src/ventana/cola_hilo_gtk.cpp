#include "ventana/cola_hilo_gtk.h"

#include <glib.h>

#include "ventana/datos_gtk.h"

namespace vorlane {

void ColaHiloGtk::encolar(std::function<void()> trabajo) {
  std::lock_guard bloqueo(mutex_);
  cola_.push_back(std::move(trabajo));
  if (programada_) return;
  // One idle source drains everything queued so far; the next batch schedules a new one.
  programada_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer datos) {
        dato_de<std::shared_ptr<ColaHiloGtk>>(datos)->ejecutar_pendientes();
        return gboolean(G_SOURCE_REMOVE);
      },
      dato_gtk(shared_from_this()), &liberar_dato<std::shared_ptr<ColaHiloGtk>>);
}

void ColaHiloGtk::ejecutar_pendientes() {
  std::deque<std::function<void()>> lote;
  {
    std::lock_guard bloqueo(mutex_);
    lote.swap(cola_);
    programada_ = false;
  }
  for (auto& trabajo : lote) trabajo();
}

}  // namespace vorlane
