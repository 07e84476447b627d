#pragma once
// The tool runner: starts a system tool hidden, collects what it printed and turns a failure into one
// Spanish sentence that names the tool. Also the PowerShell literal quoting.
#include <string>
#include <string_view>
#include <vector>

#include "resultado.h"

namespace vorlane {

// Runs `herramienta` (a bare file name found through PATH) with `argumentos`. Success carries the
// standard output decoded as UTF-8 (ill-formed sequences as U+FFFD), untrimmed. Failures:
// "No se pudo ejecutar {herramienta}: {system error}" when it cannot be started or waited for;
// "{herramienta} falló: {last four lines of what it printed}" when it ends with a non-zero code.
Resultado<std::string> ejecutar(const std::string& herramienta, const std::vector<std::string>& argumentos);

// powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command {guion}
Resultado<std::string> ejecutar_powershell(const std::string& guion);

// diskpart.exe /s {temp folder}/vorlane-usb-{pid}.txt holding `guion`; the file is deleted afterwards.
Resultado<std::string> ejecutar_diskpart(const std::string& guion);

// `texto` as a PowerShell single-quoted literal: every single-quote character doubled.
std::string citar_ps(std::string_view texto);

// The detail of "{herramienta} falló: {detalle}": standard error trimmed (standard output when that
// leaves nothing), its last four lines joined by one blank. Both inputs are raw bytes.
std::string detalle_fallo(std::string_view errores, std::string_view salida);

}  // namespace vorlane
