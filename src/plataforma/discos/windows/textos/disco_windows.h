#pragma once
// The Windows forms of the disk operations: the disk number rule and the exact texts handed to
// PowerShell and diskpart. Pure, so they are built and tested on every system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane::plataforma::windows {

// The disk number in a disk id: decimal digits with one optional leading "+", at most 4294967295.
// Nothing for anything else (a sign "-", blanks, the empty text, a larger value).
std::optional<std::uint32_t> numero_disco(std::string_view id);

// PowerShell one-liner that dismounts every volume of disk `numero` and removes its drive letters.
std::string guion_liberar_volumenes(std::uint32_t numero);

// diskpart script that erases the partition table of disk `numero`.
std::string guion_borrar_disco(std::uint32_t numero);

// diskpart script that makes Windows look at every disk again.
std::string guion_reescanear();

// PowerShell one-liner that prints the size in bytes and the serial number of disk `numero`, on one
// line separated by a tab; nothing when there is no such disk.
std::string guion_identidad_disco(std::uint32_t numero);

struct SerieYTamano {
  std::uint64_t tamano = 0;
  std::string serie;  // trimmed; empty when the disk reports none
  bool operator==(const SerieYTamano&) const = default;
};
// Reads the output of guion_identidad_disco: exactly one line "{size}\t{serial}" (surrounding blank
// lines allowed). Nothing for anything else, so that a missing or doubled disk never passes.
std::optional<SerieYTamano> leer_identidad_disco(std::string_view salida);

// The raw device of disk `numero`: \\.\PhysicalDrive{numero}.
std::string nombre_dispositivo(std::uint32_t numero);

}  // namespace vorlane::plataforma::windows
