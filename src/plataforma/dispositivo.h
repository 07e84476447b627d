#pragma once
// The operations on a whole disk that the helper needs, by disk id (the `id` of the disk listing).
// Every function takes an id that id_disco_valido accepted; the callers check it first.
#include <string>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane::plataforma {

// Whether `id` can name a disk here (Linux: 1 to 32 characters a-z and 0-9, the kernel name;
// Windows: the disk number in decimal). Checked before an id goes into a device path or a script.
bool id_disco_valido(const std::string& id);

// Takes every volume of the disk away from the system (unmount; dismount and remove the drive
// letter). Best effort: what cannot be released shows up as a failure of the steps after it.
void liberar_volumenes(const std::string& id);

// One attempt at erasing the disk's partition table and file system signatures. The failure carries
// the tool's message.
Resultado<void> borrar_firmas(const std::string& id);

// Asks the system to read the disk's partition table again; the result is ignored.
void reescanear(const std::string& id);

// Opens the whole disk for raw writing, exclusively, with every write reaching the device before it
// returns (so the progress shown is what the pendrive holds); writes must start at multiples of 512
// bytes, have lengths that are multiples of 512 and come from a buffer aligned to 4096 bytes.
// The failure is the system's error text.
Resultado<Archivo> abrir_disco_crudo(const std::string& id);

}  // namespace vorlane::plataforma
