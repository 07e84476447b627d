#pragma once
// Reading the disks that lsblk describes: which of them may be offered for writing on Linux.
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/discos.h"
#include "nucleo/resultado.h"

namespace vorlane {

// The arguments that make lsblk print what leer_lsblk reads: one JSON tree, sizes in bytes, the
// partitions and whatever sits on them nested under their disk.
const std::vector<std::string>& argumentos_lsblk();

// Whether `nombre` is acceptable as a disk's kernel name: 1 to 32 characters of a-z and 0-9. Checked
// before the name reaches a device path or a command.
bool nombre_disco_valido(std::string_view nombre);

// The disks of lsblk's output that may be offered: type "disk", attached by USB or as an SD card or
// marked removable, known not to hold the system (nothing of it mounted at /, /boot, /boot/efi, /usr,
// /var or /home, nor in use as swap), of non-zero size, with an acceptable name; in lsblk's order.
// Output that is not JSON gives "No se pudo leer la lista de discos: {}"; JSON of another shape
// gives an empty list.
Resultado<std::vector<Disco>> leer_lsblk(std::string_view salida);

}  // namespace vorlane
