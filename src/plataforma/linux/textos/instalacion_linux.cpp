/*
 * Builds the command lines that partition and format a pendrive, and finds where an ISO already
 * attached to a loop device is mounted. Nothing is run here: the tools' output comes in as text.
 * The ISO search has two steps: bucles_del_archivo picks the loop devices that read the file, then
 * montaje_de_iso looks up their "major:minor" strings in the mount table through puntos_montaje,
 * so both sides must write the numbers alike.
 */
#include "plataforma/linux/textos/instalacion_linux.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>
#include <utility>

#include "nucleo/texto.h"
#include "plataforma/instalacion.h"
#include "plataforma/linux/textos/montajes.h"

namespace vorlane::plataforma {

std::string nombre_particion(std::string_view disco, unsigned numero) {
  std::string nombre(disco);
  // Without the "p", partition 1 of mmcblk0 would read mmcblk01. The empty check comes first
  // because back() needs a character.
  if (!nombre.empty() && nombre.back() >= '0' && nombre.back() <= '9') nombre += 'p';
  return nombre + std::to_string(numero);
}

std::vector<std::string> argumentos_parted(const std::string& dispositivo, std::uint64_t tamano_disco) {
  const auto mib = tamano_particion_mib(tamano_disco);
  // parted takes an end position, not a length, and the partition starts at 1 MiB: a length of
  // 30000 MiB ends at "30001MiB".
  const std::string fin = mib ? std::to_string(1 + *mib) + "MiB" : "100%";
  // "lba" makes the fat32 partition type 0x0c rather than 0x0b.
  return {"-s",  dispositivo, "mklabel", "msdos", "mkpart", "primary", "fat32", "1MiB", fin,
          "set", "1",         "boot",    "on",    "set",    "1",       "lba",   "on"};
}

std::vector<std::string> argumentos_parted_pendrive(const std::string& dispositivo, SistemaArchivos sistema) {
  std::vector<std::string> argumentos{"-s", dispositivo, "mklabel", "msdos", "mkpart", "primary"};
  if (sistema == SistemaArchivos::fat32) {
    // "lba" makes the fat32 partition type 0x0c rather than 0x0b.
    argumentos.insert(argumentos.end(), {"fat32", "1MiB", "100%", "set", "1", "lba", "on"});
  } else {
    // parted knows no exFAT type; "ntfs" gives 0x07, the type Windows gives exFAT volumes too.
    argumentos.insert(argumentos.end(), {"ntfs", "1MiB", "100%"});
  }
  return argumentos;
}

Formateo formateo_pendrive(const std::string& particion, SistemaArchivos sistema) {
  if (sistema == SistemaArchivos::fat32)
    return {"mkfs.fat", {"-F", "32", "-n", kEtiquetaPendrive, particion}};
  return {"mkfs.exfat", {"-L", kEtiquetaPendrive, particion}};
}

namespace {

template <typename Numero>
std::optional<Numero> numero_decimal(std::string_view texto) {
  Numero valor{};
  // from_chars alone would stop at the first non-digit and accept "12a" as 12. A number too large
  // for the type, such as 4294967296 in 32 bits, is caught by its error code below.
  if (texto.empty() || texto.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (error != std::errc{} || fin != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

// "major:minor", each part decimal.
std::optional<std::pair<std::uint32_t, std::uint32_t>> numero_dispositivo(std::string_view texto) {
  const auto dos_puntos = texto.find(':');
  if (dos_puntos == std::string_view::npos) return std::nullopt;
  const auto mayor = numero_decimal<std::uint32_t>(texto.substr(0, dos_puntos));
  // A second colon falls into this part and is refused there as a non-digit, so "7:1:2" gives
  // nothing.
  const auto menor = numero_decimal<std::uint32_t>(texto.substr(dos_puntos + 1));
  if (!mayor || !menor) return std::nullopt;
  return std::pair{*mayor, *menor};
}

// The words of a line, separated by blanks, tabs and carriage returns: losetup aligns its columns
// with runs of blanks.
std::vector<std::string_view> palabras(std::string_view linea) {
  std::vector<std::string_view> lista;
  std::size_t i = 0;
  while (i < linea.size()) {
    const auto inicio = linea.find_first_not_of(" \t\r", i);
    if (inicio == std::string_view::npos) break;
    // The last word has no separator after it; min turns npos into the end of the line.
    const auto fin = std::min(linea.find_first_of(" \t\r", inicio), linea.size());
    lista.push_back(linea.substr(inicio, fin - inicio));
    i = fin;
  }
  return lista;
}

}  // namespace

std::set<std::string> bucles_del_archivo(std::string_view salida_losetup, const IdentidadArchivo& archivo) {
  std::set<std::string> bucles;
  for (const std::string_view linea : lineas(salida_losetup)) {
    const auto columnas = palabras(linea);
    if (columnas.size() != 3) continue;
    const auto bucle = numero_dispositivo(columnas[0]);
    const auto respaldo = numero_dispositivo(columnas[1]);
    const auto inodo = numero_decimal<std::uint64_t>(columnas[2]);
    if (!bucle || !respaldo || !inodo) continue;
    // An inode number is unique only within its file system, so the device number has to match as
    // well.
    if (respaldo->first != archivo.mayor || respaldo->second != archivo.menor || *inodo != archivo.inodo)
      continue;
    // Written again from the parsed numbers, so that leading zeros cannot spoil the later text
    // comparison: "7:01" becomes "7:1".
    bucles.insert(std::to_string(bucle->first) + ":" + std::to_string(bucle->second));
  }
  return bucles;
}

std::optional<std::string> montaje_de_iso(const std::set<std::string>& dispositivos,
                                          std::string_view mountinfo) {
  if (dispositivos.empty()) return std::nullopt;
  const auto puntos = puntos_montaje(mountinfo, dispositivos);
  if (puntos.empty()) return std::nullopt;
  // With A before B in the table, `puntos` holds B, A and back() gives A.
  return puntos.back();  // the list runs in reverse table order
}

}  // namespace vorlane::plataforma
