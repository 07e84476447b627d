#pragma once
// The Windows free-space query: one PowerShell statement on the drive root of the download folder,
// and the reading of what it prints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::plataforma::windows {

// "[System.IO.DriveInfo]::new('C:\').AvailableFreeSpace" for a folder "C:\Users\…": the drive root
// is the first three characters of the folder's text, quoted as a PowerShell literal.
std::string guion_espacio_libre(std::string_view carpeta_utf8);

// The printed number, white space around it trimmed, one optional "+"; nothing when it does not read.
std::optional<std::uint64_t> leer_espacio_libre(std::string_view salida);

}  // namespace vorlane::plataforma::windows
