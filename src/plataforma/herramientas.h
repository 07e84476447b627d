#pragma once
// The tool runner: starts a system tool hidden, collects what it printed and turns a failure into one
// Spanish sentence that names the tool.
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane {

// Runs the system tool `herramienta` (a bare file name, started from where
// plataforma::ruta_herramienta_sistema puts it: through PATH on Linux, from the system folder on
// Windows) with `argumentos`. Success carries the
// standard output decoded as UTF-8 (ill-formed sequences as U+FFFD), untrimmed. Failures:
// "No se pudo ejecutar {herramienta}: {system error}" when it cannot be started or waited for;
// "{herramienta} falló: {last four lines of what it printed}" when it ends with a non-zero code.
Resultado<std::string> ejecutar(const std::string& herramienta, const std::vector<std::string>& argumentos);

// The detail of "{herramienta} falló: {detalle}": standard error trimmed (standard output when that
// leaves nothing), its last four lines joined by one blank. Both inputs are raw bytes.
std::string detalle_fallo(std::string_view errores, std::string_view salida);

}  // namespace vorlane
