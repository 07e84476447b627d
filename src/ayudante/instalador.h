#pragma once
// Mode `windows`: a bootable FAT32 installer pendrive built from a Windows ISO. The sequence and the
// copy are shared by every system; erasing, partitioning, mounting and splitting stand behind the
// platform seam (plataforma/instalacion.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ayudante/ayudante.h"
#include "nucleo/cancelacion.h"
#include "nucleo/discos.h"
#include "nucleo/progreso.h"
#include "nucleo/resultado.h"
#include "plataforma/dispositivo.h"

namespace vorlane {

// One element of the ISO's file list: a folder (no size) or any other entry with the size the listing
// reports.
struct EntradaArbol {
  std::filesystem::path ruta;           // full path under the source root
  std::optional<std::uint64_t> tamano;  // nothing for a folder
  bool enlace = false;                  // a symbolic link, listed as itself (size 0), never followed
  bool es_carpeta() const { return !tamano.has_value(); }
};

// Appends the entries below `carpeta`, depth first in the listing's order, each folder before what it
// holds. Symbolic links are listed as links and never followed. Failures: "{folder}: {system error}" when a
// folder cannot be listed; the system's error text alone when an entry cannot be read.
Resultado<void> listar_arbol(const std::filesystem::path& carpeta, std::vector<EntradaArbol>& lista);

// Copies every file and folder of the ISO's tree at `origen` to the volume at `destino`, with `copiando`
// counts towards the total size. A `sources/install.wim` of 4 GiB or more (in any letter case) is split
// into `install.swm` parts instead, announced by one `dividiendo` message; any other file that large
// ends the job, since FAT32 cannot hold it. A tree without `sources/install.wim`, `install.esd` or
// `boot.wim` is refused as not being a Windows ISO, and a tree holding a symbolic link anywhere is
// refused, naming it, before anything is copied. `cancelacion` is asked before every file and after
// every block; once it answers true the copy stops with kGrabacionCancelada.
Resultado<void> copiar_instalador(const std::filesystem::path& origen, const std::filesystem::path& destino,
                                  ArchivoProgreso& progreso, const Cancelacion& cancelacion = {});

// The whole job: erase the disk, one active FAT32 partition labelled WINUSB, the ISO mounted and
// copied, everything unmounted and flushed, also when `cancelacion` stops it half way.
Resultado<void> preparar_windows(const Encargo& encargo, const Disco& disco,
                                 const plataforma::IdentidadDisco& identidad, ArchivoProgreso& progreso,
                                 const Cancelacion& cancelacion = {});

}  // namespace vorlane
