/*
 * Builds the PowerShell and diskpart texts for one disk number and parses the identity line that
 * comes back, running nothing itself. The builders take an integer, so only decimal digits are
 * ever joined into a script; numero_disco makes that integer from an id. guion_identidad_disco and
 * leer_identidad_disco share one line format and must change together.
 */
#include "plataforma/discos/windows/textos/disco_windows.h"

#include <limits>

#include "nucleo/texto.h"

namespace vorlane::plataforma::windows {

std::optional<std::uint32_t> numero_disco(std::string_view id) {
  const auto numero = leer_u64(id);
  // Checked before the cast, which would narrow 4294967296 to 0 and so name a different disk.
  if (!numero || *numero > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*numero);
}

std::string guion_liberar_volumenes(std::uint32_t numero) {
  return "Get-CimInstance Win32_DiskDrive -Filter 'Index=" + std::to_string(numero) +
         "' | Get-CimAssociatedInstance -ResultClassName Win32_DiskPartition"
         " | Get-CimAssociatedInstance -ResultClassName Win32_LogicalDisk"
         " | ForEach-Object { mountvol $_.DeviceID /p | Out-Null }";
}

std::string guion_borrar_disco(std::uint32_t numero) {
  return "select disk " + std::to_string(numero) + "\nclean\nrescan\nexit\n";
}

std::string guion_reescanear() { return "rescan\nexit\n"; }

std::string guion_identidad_disco(std::uint32_t numero) {
  // Inside double quotes PowerShell turns `t into a tab. With no matching disk the block never
  // runs and nothing is printed.
  return "Get-CimInstance Win32_DiskDrive -Filter 'Index=" + std::to_string(numero) +
         "' | ForEach-Object { \"$($_.Size)`t$($_.SerialNumber)\" }";
}

std::optional<SerieYTamano> leer_identidad_disco(std::string_view salida) {
  // Blanks and line ends around the line go; the tab inside it, between size and serial, stays.
  std::string_view linea = salida;
  while (!linea.empty() && (linea.front() == ' ' || linea.front() == '\r' || linea.front() == '\n')) {
    linea.remove_prefix(1);
  }
  while (!linea.empty() && (linea.back() == ' ' || linea.back() == '\r' || linea.back() == '\n')) {
    linea.remove_suffix(1);
  }
  // A line feed left after trimming means several lines, as two disks would print.
  if (linea.empty() || linea.find('\n') != std::string_view::npos) return std::nullopt;
  const auto tab = linea.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const auto tamano = leer_u64(linea.substr(0, tab));
  // leer_u64 lets a leading "+" through, so it is refused here.
  if (!tamano || *tamano == 0 || linea.front() == '+') return std::nullopt;
  return SerieYTamano{*tamano, std::string(recortar(linea.substr(tab + 1)))};
}

std::string nombre_dispositivo(std::uint32_t numero) {
  return "\\\\.\\PhysicalDrive" + std::to_string(numero);
}

}  // namespace vorlane::plataforma::windows
