#pragma once
// Reading the desktop's own folder names (~/.config/user-dirs.dirs), where a Spanish desktop keeps
// its downloads in ~/Descargas rather than ~/Downloads.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorlane::plataforma {

// The folder that the user-dirs.dirs text `texto` names for `clave` ("DOWNLOAD" for the line
// XDG_DOWNLOAD_DIR="..."), read the way the desktop reads it: a value in double quotes that begins
// with "$HOME" (then taken under `personal`) or with "/", a backslash taking the next character as it
// is. Lines of another form, comments and values of another form are skipped; nothing when no line
// names the folder.
std::optional<std::filesystem::path> leer_carpeta_de_usuario(std::string_view texto, std::string_view clave,
                                                             const std::filesystem::path& personal);

}  // namespace vorlane::plataforma
