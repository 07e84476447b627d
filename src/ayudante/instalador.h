#pragma once
// Mode `windows`: a bootable FAT32 installer pendrive built from a Windows ISO. The sequence and the
// copy are shared by every system; erasing, partitioning, mounting and splitting stand behind the
// platform seam (plataforma/instalacion.h).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "ayudante/encargo.h"
#include "ayudante/pendrive_en_curso.h"
#include "ayudante/verificacion_archivos.h"
#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"
#include "plataforma/discos/discos.h"
#include "plataforma/dispositivo.h"
#include "servicios/progreso.h"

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
// into `install.swm` parts instead, announced by one `dividiendo` message. Refused before anything is
// copied: a tree without `sources/install.wim`, `install.esd` or `boot.wim` (not a Windows ISO), a tree
// holding a symbolic link anywhere (named), and any other file of 4 GiB or more, which FAT32 cannot
// hold. `cancelacion` is asked before every file and after every block; once it answers true the copy
// stops with kGrabacionCancelada. With `esperados`, every folder and file put on the volume is added to
// it, files with the SHA-256 of the bytes read from the ISO (the parts of a split install.wim with
// theirs, read right after the split), for verificar_archivos.
Resultado<void> copiar_instalador(const std::filesystem::path& origen, const std::filesystem::path& destino,
                                  ArchivoProgreso& progreso, const Cancelacion& cancelacion = {},
                                  std::vector<ArchivoEsperado>* esperados = nullptr);

// Checks the ISO's tree at `origen` as copiar_instalador does before its first copy, and returns the
// bytes its files hold (install.wim whole, as its parts add up to the same).
Resultado<std::uint64_t> medir_instalador(const std::filesystem::path& origen);

// Room for files on the installer partition of a disk of `tamano_disco` bytes: everything after its
// first MiB, or 30000 MiB on a disk larger than 32,000,000,000 bytes.
std::uint64_t espacio_instalador(std::uint64_t tamano_disco);

// The whole job on every pendrive still in the job, one after the other from one mount of the ISO,
// each with its own records; one that fails is dropped with its own reason. The ISO is mounted and
// checked first (a Windows ISO, nothing FAT32 cannot hold): a failure returned concerns them all and
// comes before any is touched. Then, for each pendrive whose partition holds the files, the disk is
// erased and given one active FAT32 partition labelled WINUSB, the ISO copied and the volume let go;
// then every file is read back from the pendrive and compared (`verificando` counts). Everything is
// unmounted and flushed, also when `cancelacion` stops it half way.
// `iso` is the ISO the order names, opened once and checked by the caller: that open file is what is
// mounted and copied, whatever its path names by then.
Resultado<void> preparar_windows(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                 const plataforma::Archivo& iso, const Cancelacion& cancelacion = {});

}  // namespace vorlane
