#pragma once
// Reading the disks that lsblk describes: which of them may be offered for writing on Linux.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/discos/discos.h"

namespace vorlane {

// The arguments that make lsblk print what leer_lsblk reads: one JSON tree, sizes in bytes, the
// partitions and whatever sits on them nested under their disk.
const std::vector<std::string>& argumentos_lsblk();

// Whether `nombre` is acceptable as a disk's kernel name: 1 to 32 characters of a-z and 0-9. Checked
// before the name reaches a device path or a command.
bool nombre_disco_valido(std::string_view nombre);

// What the system tells of its disks beyond lsblk's answer, by kernel name.
struct HechosDeDiscos {
  std::set<std::string> del_sistema;  // disks the running system rests on, through any layer
  std::set<std::string> tarjetas_sd;  // MMC-attached disks that are removable SD cards
};

// The disks of lsblk's output that may be offered: type "disk", attached by USB or marked removable,
// or attached by MMC and among `hechos.tarjetas_sd` (an eMMC soldered to the board is never offered,
// whatever its removable flag says); known not to hold the system (nothing of it mounted at /, /boot,
// /boot/efi, /usr, /var or /home, nor in use as swap, and not among `hechos.del_sistema`); of non-zero
// size, with an acceptable name; in lsblk's order. Each says whether it is a USB disk, an SD card or
// another removable disk, and carries the labels of its volumes. Output that is not JSON gives "No se pudo
// leer la lista de discos: {}"; JSON of another shape gives an empty list.
Resultado<std::vector<Disco>> leer_lsblk(std::string_view salida, const HechosDeDiscos& hechos = {});

}  // namespace vorlane
