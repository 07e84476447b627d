#pragma once
// The texts the installer job hands to the Windows tools, and the readings of their answers. Pure
// functions, compiled and tested on every system.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane::plataforma::windows {

// " size=30000" when the disk is larger than 32,000,000,000 bytes, else "" (the whole disk).
std::string clausula_tamano(std::uint64_t tamano_disco);

// The diskpart script that partitions the erased disk `numero_disco` (MBR, one active primary
// partition, FAT32 quick format labelled WINUSB) and gives the volume the drive letter `letra`.
std::string guion_particionar(std::uint32_t numero_disco, std::uint64_t tamano_disco, char letra);

// The diskpart script that gives the erased disk `numero_disco` back as plain storage: MBR, one
// primary partition aligned at 1 MiB, quick-formatted FAT32 or exFAT (sistema_archivos_pendrive of
// `tamano_disco`) with the label PENDRIVE, and the next free drive letter.
std::string guion_formatear(std::uint32_t numero_disco, std::uint64_t tamano_disco);

// PowerShell that mounts the ISO unless it is already attached and prints the volume's drive letter.
std::string guion_montar_iso(std::string_view ruta_iso);

// PowerShell that dismounts the ISO, also when it was mounted before the job began.
std::string guion_desmontar_iso(std::string_view ruta_iso);

// The ISO's drive letter from the mount script's output: its first character once trimmed.
// "No se pudo abrir la ISO" when nothing is left.
Resultado<char> leer_letra_iso(std::string_view salida);

// The four arguments of dism.exe that split `wim` into `swm` and its companions of at most 3800 MB.
std::vector<std::string> argumentos_dism(std::string_view wim, std::string_view swm);

// The first of Z, Y, X … D whose root "{}:\" cannot be read (`raiz_legible` false): that letter is
// free, even when a device holds it without a medium. "No hay letras de unidad libres" when none is.
Resultado<char> elegir_letra(const std::function<bool(char)>& raiz_legible);

}  // namespace vorlane::plataforma::windows
