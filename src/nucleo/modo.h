#pragma once
// The helper's jobs, as its --modo flag names them.
#include <optional>
#include <string_view>

namespace vorlane {

// "copia" writes an image byte for byte, "windows" makes a FAT32 pendrive from a Windows ISO,
// "formatear" gives the pendrive back as plain storage (one empty FAT32 or exFAT volume) and takes no
// image.
enum class Modo { copia, windows, formatear };

// The mode that `texto` names, byte for byte; nothing for any other text.
std::optional<Modo> leer_modo(std::string_view texto);
// The --modo value for `modo`.
std::string_view nombre_modo(Modo modo);

}  // namespace vorlane
