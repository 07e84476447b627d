#pragma once
// Starting a program and collecting what it printed. The tool runner (herramientas.h) turns this into
// the user's sentences; this seam only starts, reads and waits.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane::plataforma {

struct SalidaProceso {
  std::string salida;    // standard output, raw bytes
  std::string errores;   // standard error, raw bytes
  int codigo = 0;        // exit code (on Linux a child killed by signal N gives 128 + N)
  bool vencido = false;  // the deadline passed: the program was ended, with whatever it had started
};

// Starts `programa` by bare name through the usual program search (PATH), with `argumentos` each
// reaching it as one argument, no standard input (the null device), no console window, both output
// streams read together to their end; then waits for it. Fails with the system's error text when it
// cannot be started or waited for. With a `plazo`, the program runs in a group of its own (a process
// group on Linux, a job object on Windows); once the plazo has passed, the whole group is ended and
// the result comes back at once with `vencido` set and what was printed until then. A program that
// cannot be ended at once (stuck in the kernel) is left behind rather than waited for.
Resultado<SalidaProceso> lanzar_y_esperar(const std::string& programa,
                                          const std::vector<std::string>& argumentos,
                                          std::optional<std::chrono::milliseconds> plazo = std::nullopt);

// What the tool runner starts for the system tool `herramienta` (a bare file name). On Linux the name
// itself, found through PATH. On Windows the full path in the system folder (powershell.exe in its
// own folder below it): the usual search for a bare name looks in the program's folder and the
// current folder first, where a planted copy would run with the helper's administrator rights. Fails
// with the system's error text when the system folder cannot be found.
Resultado<std::string> ruta_herramienta_sistema(const std::string& herramienta);

}  // namespace vorlane::plataforma
