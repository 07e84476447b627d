#pragma once
// What the installer job asks of the system: a place where the new FAT32 volume is reachable, the
// partitioning and format of the pendrive, the ISO's files mounted read-only, the split of a large
// install image, and the final flush. Declared once here; each system defines it in its own folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane::plataforma {

// Size of the installer partition in MiB: 30000 on disks larger than 32,000,000,000 bytes, so that the
// FAT32 volume stays within what firmware and Windows' own formatter handle well; nothing when the
// partition takes the whole disk.
inline std::optional<std::uint64_t> tamano_particion_mib(std::uint64_t tamano_disco) {
  if (tamano_disco > 32'000'000'000ULL) return 30000;
  return std::nullopt;
}

// The file system a pendrive given back as plain storage gets: FAT32, which every system reads, up to
// 32 GiB; exFAT above, where FAT32 is no longer formatted by Windows' own tools.
enum class SistemaArchivos { fat32, exfat };
inline constexpr std::uint64_t kLimitePendriveFat32 = 32ULL * 1024 * 1024 * 1024;
inline SistemaArchivos sistema_archivos_pendrive(std::uint64_t tamano_disco) {
  return tamano_disco <= kLimitePendriveFat32 ? SistemaArchivos::fat32 : SistemaArchivos::exfat;
}
// The label of a pendrive given back as plain storage.
inline constexpr char kEtiquetaPendrive[] = "PENDRIVE";

// Asked right before each tool that takes the erased disk by its name: whether the name still belongs
// to the disk that was erased. Its failure stops the job before that tool runs, and is its result.
using ConfirmarDisco = std::function<Resultado<void>()>;

// On the erased disk `id_disco` of `tamano_disco` bytes: an MBR table with one primary partition from
// 1 MiB to the end, formatted FAT32 or exFAT (sistema_archivos_pendrive) with the label PENDRIVE. The
// volume is not mounted by this program. A failing tool's failure comes back as the tool runner gives
// it; `confirmar`, when given, is asked before each tool.
Resultado<void> particionar_y_formatear(const std::string& id_disco, std::uint64_t tamano_disco,
                                        const ConfirmarDisco& confirmar = {});

// The pendrive's new FAT32 volume during one run. Windows: a free drive letter that the volume gets;
// Linux: a folder made for this run under the temporary folder (mode 0700) where the volume is
// mounted. The destructor releases what is still held: it unmounts the volume and removes the folder
// (only when it is empty again, so that a volume that could not be unmounted loses nothing).
class VolumenDestino {
 public:
  // Picks the place. Windows: "No hay letras de unidad libres" when D to Z are all in use.
  static Resultado<VolumenDestino> reservar();

  VolumenDestino(VolumenDestino&& otro) noexcept;
  VolumenDestino& operator=(VolumenDestino&&) = delete;
  VolumenDestino(const VolumenDestino&) = delete;
  VolumenDestino& operator=(const VolumenDestino&) = delete;
  ~VolumenDestino();

  // On the erased disk `id_disco` of `tamano_disco` bytes: an MBR table with one active primary FAT32
  // (LBA) partition from 1 MiB, formatted FAT32 with the label WINUSB and made reachable at raiz().
  // A failing tool's failure comes back as the tool runner gives it. `confirmar`, when given, is asked
  // before each tool that takes the disk or its partition by name, here and in montar_para_leer().
  Resultado<void> crear(const std::string& id_disco, std::uint64_t tamano_disco,
                        ConfirmarDisco confirmar = {});

  // Unmounts the volume, so that nothing of it stays cached. A failure carries the tool's message.
  Resultado<void> soltar();

  // After soltar() and vaciar_cache(): the volume reachable again at raiz() for reading back what was
  // written, from the pendrive rather than from memory. Linux: mounted read-only; Windows: the volume
  // is dismounted, which drops its cache, and the system mounts it again at its letter on the next
  // read. soltar() lets it go again. A failure carries the tool's message or the system's error text.
  Resultado<void> montar_para_leer();

  const std::filesystem::path& raiz() const { return raiz_; }

 private:
  explicit VolumenDestino(std::filesystem::path raiz, bool carpeta_propia);
  std::filesystem::path raiz_;
  std::string id_disco_;         // the disk given to crear()
  ConfirmarDisco confirmar_;     // and the check of its identity
  bool carpeta_propia_ = false;  // raiz_ was made for this run and is removed at the end
  bool montado_ = false;
};

// The ISO's path no longer names the file the helper opened and checked.
inline constexpr char kIsoCambiada[] =
    "No se pudo abrir la ISO: el archivo cambió después de comprobarlo (lo movieron o lo reemplazaron). "
    "Elígelo de nuevo.";

// The ISO's files, reachable read-only at raiz(). An ISO that the system already shows is used where
// it is. Either way it is unmounted by desmontar() or, failing that, by the destructor.
class IsoMontada {
 public:
  // Mounts the ISO held open in `iso`, which was opened at `ruta`.
  // Linux: the open file itself, whatever `ruta` names by now: an ISO the user already has mounted is
  // found by its file system and inode, otherwise a read-only loop device is attached to the open file
  // and mounted in a folder of its own. A failure is kNoSeMontoIso with the system's or the tool's words
  // as the detail.
  // Windows: the image at `ruta`, as the system mounts images by path only; that path is first opened
  // again without letting anyone rename or delete the file while it stays mounted, and must name the
  // very file held in `iso` (same volume and file index). "No se pudo abrir la ISO: {system's words}"
  // when it cannot be opened so, kIsoCambiada when it names another file, "No se pudo abrir la ISO:
  // {tool message}" when the system cannot mount it; "No se pudo abrir la ISO" when it says it did but
  // shows no place for it.
  static Resultado<IsoMontada> montar(const Archivo& iso, const std::filesystem::path& ruta);

  IsoMontada(IsoMontada&& otro) noexcept;
  IsoMontada& operator=(IsoMontada&&) = delete;
  IsoMontada(const IsoMontada&) = delete;
  IsoMontada& operator=(const IsoMontada&) = delete;
  ~IsoMontada();

  // Unmounts the ISO; a failure is ignored.
  void desmontar();

  const std::filesystem::path& raiz() const { return raiz_; }

 private:
  IsoMontada(std::filesystem::path iso, std::filesystem::path raiz, bool carpeta_propia);
  std::filesystem::path iso_;
  std::filesystem::path raiz_;
  std::set<std::string> dispositivos_;  // Linux, an ISO found mounted: its loop devices ("major:minor")
  Archivo fijada_;  // Windows: the path opened so that the file can be neither renamed nor deleted
  bool carpeta_propia_ = false;
  bool montada_ = false;
};

// Splits the install image `wim` into parts of at most 3800 MiB, the first one written to `swm` and
// the rest next to it under the tool's own names. The tool's output is not shown; its failure is the
// tool runner's message.
Resultado<void> dividir_wim(const std::filesystem::path& wim, const std::filesystem::path& swm);

// Pushes everything written to disks through to the devices; the result is ignored.
void sincronizar_escrituras();

}  // namespace vorlane::plataforma
