#pragma once
// The tool runner: starts a system tool hidden, collects what it printed and turns a failure into one
// Spanish sentence that names the tool.
#include <chrono>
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
// "{herramienta} falló: {last four lines of what it printed}" when it ends with a non-zero code;
// "{herramienta} no respondió en {plazo}: se lo detuvo." when it runs past its deadline (plazo_de),
// which ends it together with whatever it started.
Resultado<std::string> ejecutar(const std::string& herramienta, const std::vector<std::string>& argumentos);
// The same with a deadline of the caller's, for a tool whose time depends on what it is given.
Resultado<std::string> ejecutar(const std::string& herramienta, const std::vector<std::string>& argumentos,
                                std::chrono::milliseconds plazo);

// How long a tool may run: seconds for the ones that list or look (lsblk, losetup, blockdev,
// PowerShell's queries), minutes for the ones that partition, format or mount, longer for the ones
// whose time grows with what they write (the split of the install image, the final flush). A name
// not in the table gets 10 minutes.
std::chrono::milliseconds plazo_de(std::string_view herramienta);

// Tests only: every tool's deadline becomes `plazo` (zero puts the table back), so that a tool that
// never answers ends a test quickly.
void fijar_plazo_para_pruebas(std::chrono::milliseconds plazo);

// "{n} segundos", "1 minuto", "{n} minutos": a deadline as the failure text says it.
std::string texto_plazo(std::chrono::milliseconds plazo);

// The detail of "{herramienta} falló: {detalle}": standard error trimmed (standard output when that
// leaves nothing), its last four lines joined by one blank. Both inputs are raw bytes.
std::string detalle_fallo(std::string_view errores, std::string_view salida);

}  // namespace vorlane
