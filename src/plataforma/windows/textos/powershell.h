#pragma once
// The Windows tools that take a script, run through the tool runner, and the PowerShell literal
// quoting that every outside text placed into a script goes through. Compiled on every system, so
// that the quoting and the script file are tested everywhere.
#include <chrono>
#include <string>
#include <string_view>

#include "nucleo/resultado.h"

namespace vorlane {

// powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command {guion}, within the tool
// table's deadline for PowerShell (a query) or within `plazo`.
Resultado<std::string> ejecutar_powershell(const std::string& guion);
Resultado<std::string> ejecutar_powershell(const std::string& guion, std::chrono::milliseconds plazo);

// diskpart.exe /s {temp folder}/vorlane-usb-{pid}.txt holding `guion`; the file is deleted afterwards.
Resultado<std::string> ejecutar_diskpart(const std::string& guion);

// `texto` as a PowerShell single-quoted literal: every single-quote character doubled.
std::string citar_ps(std::string_view texto);

}  // namespace vorlane
