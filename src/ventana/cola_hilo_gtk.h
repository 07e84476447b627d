#pragma once
// Hands work from any thread to the GTK thread (the default GLib main context), where it runs in the
// order it was handed over. The window sends both command answers and events through one of these,
// so an answer never overtakes the events sent before it.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vorlane {

class ColaHiloGtk : public std::enable_shared_from_this<ColaHiloGtk> {
 public:
  // Callable from any thread; returns at once. The work runs later on the main context's thread,
  // never inside this call, even when called from that thread.
  void encolar(std::function<void()> trabajo);

 private:
  void ejecutar_pendientes();

  std::mutex mutex_;
  std::deque<std::function<void()>> cola_;
  bool programada_ = false;
};

}  // namespace vorlane
