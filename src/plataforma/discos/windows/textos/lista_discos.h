#pragma once
// The Windows disk listing: a fixed PowerShell script prints the USB and removable disks as JSON, and
// the native side reads that answer into the records that may be offered.
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/discos/discos.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma::windows {

// The script run through ejecutar_powershell. It holds no value from outside.
std::string_view guion_lista_discos();

// Reads the script's output. Output that is not JSON gives "No se pudo leer la lista de discos: {}";
// a value that is not an array gives an empty list; elements lacking a key or holding one of the wrong
// type are left out, and so are those whose index is no disk number (see numero_disco). Only disks
// whose "sistema" is the JSON value false are listed.
Resultado<std::vector<Disco>> leer_lista_discos(std::string_view salida);

}  // namespace vorlane::plataforma::windows
