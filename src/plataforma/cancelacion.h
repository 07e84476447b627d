#pragma once
// What lets the helper stop half way, as each system provides it: the window's request file beside
// the progress file, and the end of the window that started it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorlane::plataforma {

// Ties the helper to the window that started it: from here on, the end of that window counts as a
// request to stop, and so does a request from the system to terminate. `ventana` is the window's
// process id when the helper knows it (its progress file's name); a window that is already gone, or
// that is not the helper's parent when it should be, counts at once.
//
// Linux: the parent-death signal, and a parent that is still the window. Windows: a watch on the
// window's process handle.
void vigilar_ventana(std::optional<unsigned long> ventana);

// Whether the window is gone, or the helper was told to terminate, since vigilar_ventana.
bool ventana_perdida();

// The window's request to stop one helper run: a file that the window creates beside the progress
// file. The helper only looks at it, never opens it and never follows a link in its place.
class PedidoCancelacion {
 public:
  // For the run reported in `progreso`: only a regular file of the progress file's owner (the
  // window's user) or of the administrator counts, found in the progress file's folder as it was
  // when this was made.
  explicit PedidoCancelacion(const std::filesystem::path& progreso);
  PedidoCancelacion(const PedidoCancelacion&) = delete;
  PedidoCancelacion& operator=(const PedidoCancelacion&) = delete;
  ~PedidoCancelacion();

  // Whether the window has asked to stop.
  bool pedido() const;

 private:
  std::filesystem::path nombre_;  // the request file's name alone (Linux) or full path (Windows)
  int carpeta_ = -1;              // Linux: the folder, held open
  std::optional<std::uint32_t> dueno_;
};

}  // namespace vorlane::plataforma
