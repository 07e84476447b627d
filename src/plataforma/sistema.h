#pragma once
// What the program asks of the operating system about itself: error texts, folders, ids, rights.
// Declared once here; src/plataforma/linux and src/plataforma/windows each define it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane::plataforma {

// The system's message for an error code, trailing line breaks removed, then " (os error N)".
std::string texto_error(int codigo);

// texto_error of a std::filesystem failure. On Windows the standard library reports most of them in
// errno numbers (generic category), which are not Windows error codes: those are turned into the
// Windows code of the same meaning where there is one, else worded by the library.
std::string texto_error(const std::error_code& ec);

// texto_error of the calling thread's last error (errno, or GetLastError on Windows).
std::string ultimo_error();

// The code behind ultimo_error, for callers that keep it before doing more system calls.
int codigo_ultimo_error();

// The user's temporary folder (TMPDIR or /tmp; GetTempPath2W or GetTempPathW).
std::filesystem::path carpeta_temporal();

// The user's own folder for the files the window shares with the helper during a run (the progress
// file and the request to stop), where no other user can put a file first. Linux: XDG_RUNTIME_DIR when
// it is an absolute path of a folder of the user's own that no one else may enter or change; nothing
// otherwise, and the window makes a private folder for the run (crear_carpeta_privada). Windows: the
// temporary folder, which is the user's own.
std::optional<std::filesystem::path> carpeta_de_ejecucion();

// A new folder under `dentro`, its name `prefijo` and six characters that make it unique, that only
// its owner (this process's user) may enter. The failure is the system's error text.
Resultado<std::filesystem::path> crear_carpeta_privada(const std::filesystem::path& dentro,
                                                       const std::string& prefijo);

// The user's home folder (HOME; USERPROFILE), when the environment names one.
std::optional<std::filesystem::path> carpeta_personal();

// The download folder that the user's desktop names (XDG_DOWNLOAD_DIR in user-dirs.dirs under
// XDG_CONFIG_HOME or ~/.config, such as ~/Descargas), when it names one. Windows has none here: its
// folder stays the fixed one under USERPROFILE.
std::optional<std::filesystem::path> carpeta_descargas_del_escritorio();

// A path from UTF-8 text, and a path as UTF-8 text. On Windows std::filesystem::path reads a
// std::string in the C runtime's code page, not as UTF-8, so text that names a path (a command-line
// argument, a page argument) becomes a path through this, never by implicit conversion.
std::filesystem::path ruta_de_texto(std::string_view utf8);
std::string texto_de_ruta(const std::filesystem::path& ruta);

// The process's command-line arguments as UTF-8 text, the program path first. Windows hands main()
// its arguments in the code page, so there they are split again from the wide command line as
// CommandLineToArgvW splits it.
std::vector<std::string> argumentos_del_proceso(int argc, char** argv);

unsigned long id_proceso();

// Full path of the running executable, or the system's error text.
Resultado<std::filesystem::path> ruta_ejecutable();

// Whether the process already has the rights to write disks (root; an elevated token).
bool es_administrador();

// Takes the user's language for the system's error texts from the environment (LC_ALL, LC_MESSAGES,
// LANG). Called once at the start of each role. Windows words them in the user's language already.
void usar_idioma_del_entorno();

// Words the system's error texts in the locale `idioma` (a name such as es_ES.UTF-8 that
// idioma_para_ayudante accepts), for the helper, whose environment was cleared by the elevation.
// Nothing changes when the system does not have that locale; on Windows nothing is done.
void usar_idioma(const std::string& idioma);

}  // namespace vorlane::plataforma
