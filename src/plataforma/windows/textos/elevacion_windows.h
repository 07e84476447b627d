#pragma once
// The elevated start of the helper on Windows: PowerShell's Start-Process with -Verb RunAs, which
// shows the elevation prompt, waits for the helper and ends with its exit code. Pure functions,
// compiled and tested on every system.
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/elevacion.h"

namespace vorlane::plataforma::windows {

// The helper's arguments as one Windows command line (each quoted so that it splits back unchanged),
// one blank between each two, without the program name.
std::string linea_argumentos(const std::vector<std::string>& argumentos);

// "try { $p = Start-Process -FilePath {ruta} -ArgumentList {linea} -Verb RunAs -WindowStyle Hidden
// -Wait -PassThru -ErrorAction Stop } catch { [Console]::Error.WriteLine($_.Exception.Message); exit 1 };
// exit $p.ExitCode", both values as PowerShell single-quoted literals: the helper's exit code, or
// code 1 with the start's error message alone on standard error (a declined prompt's says "cancel…").
std::string guion_elevacion(std::string_view ruta_ejecutable, const std::vector<std::string>& argumentos);

// PowerShell's run of that script as a launch outcome: success is code 0; a failure whose message
// contains "cancel" (also the Spanish "cancelado") is the user's refusal of the prompt; any other
// failure is code 1.
Desenlace desenlace_elevacion(const Resultado<std::string>& ejecucion);

}  // namespace vorlane::plataforma::windows
