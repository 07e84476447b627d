#pragma once
// The pure parts of the installer operations on Linux: the tool arguments and the readings of the
// system's answers, tested on fixtures.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/instalacion.h"

namespace vorlane::plataforma {

// The kernel's name for partition `numero` of the disk `disco`: a "p" goes between a name that ends
// in a digit and the number (sdb1, mmcblk0p1, nvme0n1p1, loop3p1).
std::string nombre_particion(std::string_view disco, unsigned numero);

// parted's arguments for the installer layout on `dispositivo`: MBR, one primary partition from
// 1 MiB (to the end, or 30000 MiB long on a disk larger than 32,000,000,000 bytes), active, type 0x0c.
std::vector<std::string> argumentos_parted(const std::string& dispositivo, std::uint64_t tamano_disco);

// parted's arguments for a pendrive given back as plain storage: MBR, one primary partition from 1 MiB
// to the end, of type 0x0c (FAT32 with LBA) or 0x07 (the type exFAT volumes carry).
std::vector<std::string> argumentos_parted_pendrive(const std::string& dispositivo, SistemaArchivos sistema);

// The format tool and its arguments for `particion`, labelled PENDRIVE: mkfs.fat for FAT32,
// mkfs.exfat for exFAT.
struct Formateo {
  std::string herramienta;
  std::vector<std::string> argumentos;
  bool operator==(const Formateo&) const = default;
};
Formateo formateo_pendrive(const std::string& particion, SistemaArchivos sistema);

// What the user is told when a system tool fails on the way, each followed by the tool's own text
// (con_detalle): the pendrive could not be partitioned and formatted, the volume could not be let go at
// the end, the ISO could not be mounted to read its files.
inline constexpr std::string_view kNoSeFormateo =
    "No se pudo formatear el pendrive: el sistema no aceptó la nueva partición o el formato. Desconéctalo, "
    "vuelve a conectarlo y reintenta; si vuelve a pasar, prueba con otro pendrive.";
inline constexpr std::string_view kNoSeSolto =
    "No se pudo desmontar el pendrive al terminar: puede que otro programa lo esté usando. Cierra los "
    "programas que lo usen y vuelve a prepararlo.";
inline constexpr std::string_view kNoSeMontoIso =
    "No se pudo abrir la ISO para leer sus archivos: puede estar dañada o no ser una imagen de CD/DVD. "
    "Vuelve a descargarla o elige otra. No se tocó nada.";
inline constexpr std::string_view kSinCarpetaTemporal =
    "No se pudo crear una carpeta temporal: revisa que quede espacio libre en el disco del computador y "
    "vuelve a intentarlo.";

// A file as the kernel tells it apart, whatever path names it: the device number of the file system
// that holds it ("major:minor") and its inode.
struct IdentidadArchivo {
  std::uint32_t mayor = 0;
  std::uint32_t menor = 0;
  std::uint64_t inodo = 0;
};

// The columns asked of `losetup -l -n -O …`: each attached loop device's number, and the file system
// device number and inode of the file it reads.
inline constexpr char kColumnasLosetup[] = "MAJ:MIN,BACK-MAJ:MIN,BACK-INO";

// The loop devices that losetup's listing with kColumnasLosetup shows reading the file `archivo`, as
// device numbers ("7:1"). A line is matched on both numbers of the file, never on a name; a line that
// does not hold exactly those three columns is skipped.
std::set<std::string> bucles_del_archivo(std::string_view salida_losetup, const IdentidadArchivo& archivo);

// Where an ISO that the system already shows is mounted: the first mount, in the table's order, of
// one of its loop devices (`dispositivos`, device numbers), matched by device number only. Nothing
// when there is none.
std::optional<std::string> montaje_de_iso(const std::set<std::string>& dispositivos,
                                          std::string_view mountinfo);

}  // namespace vorlane::plataforma
