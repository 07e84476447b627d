#pragma once
// Stopping a long job half way: the page asks, the window passes it on (to its own download, or to
// the helper through a request file beside the progress file), and the work looks at it between
// blocks.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorlane {

// Asked between blocks, steps or files: true once the work should stop. An empty one never stops.
using Cancelacion = std::function<bool()>;

inline bool cancelada(const Cancelacion& cancelacion) { return cancelacion && cancelacion(); }

// The helper's messages when it stops on request: after the disk was erased, and before.
inline constexpr char kGrabacionCancelada[] =
    "Grabación cancelada: el pendrive quedó a medio escribir; vuelve a prepararlo antes de usarlo.";
inline constexpr char kCanceladaSinTocar[] = "Grabación cancelada: no se tocó el pendrive.";
// The download's message when it stops on request; its partial file stays.
inline constexpr char kDescargaCancelada[] = "Descarga cancelada: la próxima vez seguirá desde donde iba.";

// The request file of a helper run: the progress file's name with ".cancelar" in place of its
// extension, in the same folder.
std::filesystem::path ruta_cancelacion(const std::filesystem::path& progreso);

// The window's process id as its progress file's name carries it ("vorlane-usb-{pid}-{ms}.jsonl"),
// or nothing for a file named otherwise.
std::optional<unsigned long> pid_de_progreso(const std::filesystem::path& progreso);

}  // namespace vorlane
