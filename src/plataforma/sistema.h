#pragma once
// What the program asks of the operating system about itself: error texts, folders, ids, rights.
// Declared once here; src/plataforma/linux and src/plataforma/windows each define it.
#include <filesystem>
#include <optional>
#include <string>

#include "resultado.h"

namespace vorlane::plataforma {

// The system's message for an error code, trailing line breaks removed, then " (os error N)".
std::string texto_error(int codigo);

// texto_error of the calling thread's last error (errno, or GetLastError on Windows).
std::string ultimo_error();

// The code behind ultimo_error, for callers that keep it before doing more system calls.
int codigo_ultimo_error();

// The user's temporary folder (TMPDIR or /tmp; GetTempPath2W or GetTempPathW).
std::filesystem::path carpeta_temporal();

// The user's home folder (HOME; USERPROFILE), when the environment names one.
std::optional<std::filesystem::path> carpeta_personal();

unsigned long id_proceso();

// Full path of the running executable, or the system's error text.
Resultado<std::filesystem::path> ruta_ejecutable();

// Whether the process already has the rights to write disks (root; an elevated token).
bool es_administrador();

}  // namespace vorlane::plataforma
