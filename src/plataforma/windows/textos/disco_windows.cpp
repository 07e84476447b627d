/*
 * Builds script texts and the device path for a physical disk from its number; nothing is run
 * here. numero_disco turns a textual id into the 32-bit number that the disk-specific functions
 * take.
 */
#include "plataforma/windows/textos/disco_windows.h"

#include <limits>

#include "nucleo/texto.h"

namespace vorlane::plataforma::windows {

std::optional<std::uint32_t> numero_disco(std::string_view id) {
  const auto numero = leer_u64(id);
  // The range is checked before narrowing: 4294967296 would otherwise wrap to 0 and name a
  // different disk.
  if (!numero || *numero > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*numero);
}

std::string guion_liberar_volumenes(std::uint32_t numero) {
  // The associations lead from the disk to its partitions and on to their drive letters, which
  // mountvol /p removes while dismounting the volume.
  return "Get-CimInstance Win32_DiskDrive -Filter 'Index=" + std::to_string(numero) +
         "' | Get-CimAssociatedInstance -ResultClassName Win32_DiskPartition"
         " | Get-CimAssociatedInstance -ResultClassName Win32_LogicalDisk"
         " | ForEach-Object { mountvol $_.DeviceID /p | Out-Null }";
}

std::string guion_borrar_disco(std::uint32_t numero) {
  return "select disk " + std::to_string(numero) + "\nclean\nrescan\nexit\n";
}

std::string guion_reescanear() { return "rescan\nexit\n"; }

std::string nombre_dispositivo(std::uint32_t numero) {
  return "\\\\.\\PhysicalDrive" + std::to_string(numero);
}

}  // namespace vorlane::plataforma::windows
