#include "plataforma/linux/textos/instalacion_linux.h"

#include <algorithm>
#include <set>

#include "nucleo/texto.h"
#include "plataforma/instalacion.h"
#include "plataforma/linux/textos/montajes.h"

namespace vorlane::plataforma {

std::string nombre_particion(std::string_view disco, unsigned numero) {
  std::string nombre(disco);
  if (!nombre.empty() && nombre.back() >= '0' && nombre.back() <= '9') nombre += 'p';
  return nombre + std::to_string(numero);
}

std::vector<std::string> argumentos_parted(const std::string& dispositivo, std::uint64_t tamano_disco) {
  const auto mib = tamano_particion_mib(tamano_disco);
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

std::set<std::string> dispositivos_de_iso(std::string_view salida_losetup) {
  std::set<std::string> dispositivos;
  for (const std::string_view linea : lineas(salida_losetup)) {
    const auto numero = recortar(linea);
    const auto dos_puntos = numero.find(':');
    const auto cifras = [](std::string_view v) {
      return !v.empty() && v.size() <= 10 &&
             std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dos_puntos == std::string_view::npos || !cifras(numero.substr(0, dos_puntos)) ||
        !cifras(numero.substr(dos_puntos + 1)))
      continue;
    dispositivos.insert(std::string(numero));
  }
  return dispositivos;
}

std::optional<std::string> montaje_de_iso(const std::set<std::string>& dispositivos,
                                          std::string_view mountinfo) {
  if (dispositivos.empty()) return std::nullopt;
  const auto puntos = puntos_montaje(mountinfo, dispositivos);
  if (puntos.empty()) return std::nullopt;
  return puntos.back();  // the list runs in reverse table order
}

}  // namespace vorlane::plataforma
