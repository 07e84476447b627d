#pragma once
// Free space for the current user on the drive that holds a folder.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorlane::plataforma {

// Bytes the current user may still write on the folder's drive, or nothing when it cannot be told.
// Linux: statvfs (f_bavail × f_frsize). Windows: a PowerShell query on the drive root.
std::optional<std::uint64_t> espacio_libre(const std::filesystem::path& carpeta);

}  // namespace vorlane::plataforma
