#pragma once
// Mode `windows`: a bootable FAT32 installer pendrive built from a Windows ISO.
#include "ayudante/ayudante.h"
#include "discos.h"
#include "progreso.h"
#include "resultado.h"

namespace vorlane {

Resultado<void> preparar_windows(const Encargo& encargo, const Disco& disco, ArchivoProgreso& progreso);

}  // namespace vorlane
