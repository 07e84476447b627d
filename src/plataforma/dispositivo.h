#pragma once
// The operations on a whole disk that the helper needs, by disk id (the `id` of the disk listing).
// Every function takes an id that id_disco_valido accepted; the callers check it first.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane::plataforma {

// Whether `id` can name a disk here (Linux: 1 to 32 characters a-z and 0-9, the kernel name;
// Windows: the disk number in decimal). Checked before an id goes into a device path or a script.
bool id_disco_valido(const std::string& id);

// What tells one disk from another that later gets the same id. Linux: the kernel's sequence number
// of the disk (new on every attach, 0 where the kernel has none), its device number, size and model;
// Windows: size and serial number.
struct IdentidadDisco {
  std::uint64_t secuencia = 0;
  std::uint64_t numero = 0;
  std::uint64_t tamano = 0;
  std::string modelo;
  std::string serie;
  bool operator==(const IdentidadDisco&) const = default;
};

// The identity of the disk that has the id now. Fails when there is no such disk.
Resultado<IdentidadDisco> identidad_disco(const std::string& id);

// Why the disk could not be taken: it is another disk (or none) now, or something holds it.
enum class MotivoRetencion { otro_disco, ocupado };
struct FalloRetencion {
  MotivoRetencion motivo;
  std::string texto;  // the system's error text
};

// Takes the whole disk for this process alone, after confirming on what was opened that it is the
// disk of `identidad`. Linux: the device opened exclusively (refused while any volume of it is
// mounted or another program holds it), every write reaching the device before it returns. Windows:
// the identity compared right before the erase; the handle stays closed until abrir_disco_crudo.
std::expected<Archivo, FalloRetencion> retener_disco(const std::string& id, const IdentidadDisco& identidad);

// Takes every volume of the disk away from the system (unmount; dismount and remove the drive
// letter). A failure means some volume is still in use; it carries the tool's message.
Resultado<void> liberar_volumenes(const std::string& id);

// One attempt at erasing the disk's partition table and file system signatures, through the hold.
// The failure carries the system's or the tool's message.
Resultado<void> borrar_firmas(const std::string& id, Archivo& retenido);

// Writes out whatever the system still holds for the disk and its partitions, then drops every page
// it keeps cached of them, so that what is read next comes from the pendrive itself. Linux: BLKFLSBUF
// on the disk and on each partition device; Windows keeps no cache of the disk itself (a volume's
// cache goes when the volume is dismounted). The failure is the system's error text.
Resultado<void> vaciar_cache(const std::string& id);

// Asks the system to read the disk's partition table again; the result is ignored.
void reescanear(const std::string& id);

// The held disk made ready for raw writing from its first byte, with every write reaching the device
// before it returns (so the progress shown is what the pendrive holds); writes must start at
// multiples of 512 bytes, have lengths that are multiples of 512 and come from a buffer aligned to
// 4096 bytes. The failure is the system's error text.
Resultado<Archivo> abrir_disco_crudo(const std::string& id, Archivo retenido);

// One read of the raw disk at `desplazamiento` from the device itself, never from what the system
// keeps cached of it, so that it shows what the pendrive really holds; the position of `disco` does
// not change. The offset and the length must be multiples of the disk's sector and `destino` must be
// aligned to 4096 bytes. Returns the bytes read (0 at the end of the disk) or the system's error text.
Resultado<std::size_t> leer_del_dispositivo(Archivo& disco, std::uint64_t desplazamiento,
                                            std::span<std::byte> destino);

// While it lives, leer_del_dispositivo may be called on `disco` from several threads at once: what it
// switches on `disco` for each read (Linux: O_DIRECT, which a disk with large sectors is written
// without) is switched once for all of them, and put back as it was afterwards.
class LecturaDirecta {
 public:
  explicit LecturaDirecta(Archivo& disco);
  ~LecturaDirecta();
  LecturaDirecta(const LecturaDirecta&) = delete;
  LecturaDirecta& operator=(const LecturaDirecta&) = delete;

 private:
  Archivo& disco_;
  int banderas_ = -1;  // Linux: the descriptor's flags before, when they had to change
};

}  // namespace vorlane::plataforma
