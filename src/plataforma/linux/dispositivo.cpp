#include "plataforma/dispositivo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "nucleo/herramientas.h"
#include "nucleo/texto.h"
#include "plataforma/linux/archivo_texto.h"
#include "plataforma/linux/textos/lsblk.h"
#include "plataforma/linux/textos/montajes.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace {
// Every write of the block writer is a whole number of these.
constexpr int kSectorEscritura = 512;

std::string ruta_dispositivo(const std::string& id) { return "/dev/" + id; }

int abrir_dispositivo(const std::string& ruta, int modo_escritura) {
  int fd;
  do {
    fd = ::open(ruta.c_str(), O_RDWR | O_EXCL | O_CLOEXEC | modo_escritura);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The device's logical sector size, or 0 when it cannot be asked (not a block device).
int sector_logico(int fd) {
  int tamano = 0;
  if (::ioctl(fd, BLKSSZGET, &tamano) != 0) return 0;
  return tamano;
}
}  // namespace

// The kernel name, with the same rule that the disk listing applies.
bool id_disco_valido(const std::string& id) { return nombre_disco_valido(id); }

void liberar_volumenes(const std::string& id) {
  // The disk and its partitions, by device number (as the mount table gives them) and by path.
  std::set<std::string> numeros;
  std::set<std::string> fuentes;
  const std::filesystem::path bloque = std::filesystem::path("/sys/block") / id;
  numeros.insert(std::string(recortar(leer_archivo_texto(bloque / "dev"))));
  fuentes.insert(ruta_dispositivo(id));
  std::error_code ec;
  for (const auto& entrada : std::filesystem::directory_iterator(bloque, ec)) {
    const std::string nombre = entrada.path().filename().string();
    if (!empieza_con(nombre, id) || !std::filesystem::exists(entrada.path() / "partition", ec)) continue;
    numeros.insert(std::string(recortar(leer_archivo_texto(entrada.path() / "dev"))));
    fuentes.insert(ruta_dispositivo(nombre));
  }
  numeros.erase("");

  for (const auto& punto : puntos_montaje(leer_archivo_texto("/proc/self/mountinfo"), numeros, fuentes)) {
    (void)ejecutar("umount", {punto});
  }
}

Resultado<void> borrar_firmas(const std::string& id) {
  auto resultado = ejecutar("wipefs", {"--all", "--force", ruta_dispositivo(id)});
  if (!resultado) return fallo(resultado.error());
  return {};
}

void reescanear(const std::string& id) { (void)ejecutar("blockdev", {"--rereadpt", ruta_dispositivo(id)}); }

Resultado<Archivo> abrir_disco_crudo(const std::string& id) {
  const std::string ruta = ruta_dispositivo(id);
  // O_EXCL on a block device refuses it while anything has it mounted or open exclusively.
  // O_DIRECT bypasses the page cache, so a write returns once the device has the bytes.
  int fd = abrir_dispositivo(ruta, O_DIRECT);
  if (fd < 0 && errno == EINVAL) {
    fd = abrir_dispositivo(ruta, O_SYNC);
  } else if (fd >= 0) {
    // With O_DIRECT every write must be a whole number of logical sectors; on a disk with sectors
    // larger than 512 bytes the last, 512-padded block would be refused. O_SYNC lets the kernel
    // complete that sector from what the disk holds, and still returns only once it is written.
    const int sector = sector_logico(fd);
    if (sector > kSectorEscritura) {
      ::close(fd);
      fd = abrir_dispositivo(ruta, O_SYNC);
    }
  }
  if (fd < 0) return fallo(ultimo_error());
  return Archivo(fd);
}

}  // namespace vorlane::plataforma
