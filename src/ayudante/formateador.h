#pragma once
// Mode `formatear`: the pendrive given back as plain storage, with one empty volume that every system
// reads. The sequence is shared by every system; partitioning and formatting stand behind the platform
// seam (plataforma/instalacion.h).
#include "nucleo/resultado.h"
#include "plataforma/discos/discos.h"
#include "plataforma/dispositivo.h"
#include "servicios/progreso.h"

namespace vorlane {

// The whole job: erase the disk, one MBR partition from 1 MiB formatted FAT32 (up to 32 GiB) or exFAT
// (above) with the label PENDRIVE, everything flushed. The job reads no image.
Resultado<void> formatear_pendrive(const Disco& disco, const plataforma::IdentidadDisco& identidad,
                                   ArchivoProgreso& progreso);

}  // namespace vorlane
