#include "plataforma/dispositivo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "nucleo/texto.h"
#include "plataforma/discos/linux/textos/lsblk.h"
#include "plataforma/herramientas.h"
#include "plataforma/linux/archivo_texto.h"
#include "plataforma/linux/desmontaje.h"
#include "plataforma/linux/sin_interrupciones.h"
#include "plataforma/linux/textos/montajes.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace {
// Every write of the block writer is a whole number of these.
constexpr int kSectorEscritura = 512;

std::string ruta_dispositivo(const std::string& id) { return "/dev/" + id; }

// The kernel's sequence number of the disk behind `fd`; nothing when the kernel does not give it.
std::optional<std::uint64_t> secuencia_de(int fd) {
  // BLKGETDISKSEQ, spelled out for kernel headers that predate it.
  constexpr unsigned long kPedirSecuencia = _IOR(0x12, 128, std::uint64_t);
  std::uint64_t secuencia = 0;
  if (::ioctl(fd, kPedirSecuencia, &secuencia) != 0) return std::nullopt;
  return secuencia;
}

std::optional<std::uint64_t> numero_de_texto(std::string_view texto) {
  std::uint64_t valor = 0;
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (error != std::errc{} || fin != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

// The logical sector size, or 0 when it cannot be asked (not a block device).
int sector_logico(int fd) {
  int tamano = 0;
  if (::ioctl(fd, BLKSSZGET, &tamano) != 0) return 0;
  return tamano;
}

constexpr std::size_t kZonaBorrada = std::size_t{1024} * 1024;
}  // namespace

// The kernel name, with the same rule that the disk listing applies.
bool id_disco_valido(const std::string& id) { return nombre_disco_valido(id); }

Resultado<IdentidadDisco> identidad_disco(const std::string& id) {
  const std::filesystem::path bloque = std::filesystem::path("/sys/block") / id;
  const std::string dev(recortar(leer_archivo_texto(bloque / "dev")));
  const auto dos_puntos = dev.find(':');
  if (dos_puntos == std::string::npos) return fallo(texto_error(ENOENT));
  const auto mayor = numero_de_texto(std::string_view(dev).substr(0, dos_puntos));
  const auto menor = numero_de_texto(std::string_view(dev).substr(dos_puntos + 1));
  const auto sectores = numero_de_texto(recortar(leer_archivo_texto(bloque / "size")));
  if (!mayor || !menor || !sectores) return fallo(texto_error(ENOENT));
  IdentidadDisco identidad;
  // Absent on kernels without it: the device number and the size then stand alone.
  identidad.secuencia = numero_de_texto(recortar(leer_archivo_texto(bloque / "diskseq"))).value_or(0);
  identidad.numero = ::makedev(static_cast<unsigned>(*mayor), static_cast<unsigned>(*menor));
  identidad.tamano = *sectores * 512;  // sysfs counts 512-byte units whatever the device's sector
  identidad.modelo = std::string(recortar(leer_archivo_texto(bloque / "device" / "model")));
  return identidad;
}

std::expected<Archivo, FalloRetencion> retener_disco(const std::string& id, const IdentidadDisco& identidad) {
  const std::string ruta = ruta_dispositivo(id);
  // O_EXCL on a block device refuses it while any of its volumes is mounted or another program has
  // it open exclusively, and keeps everyone else from taking it so while it is held. O_SYNC: each
  // write is on the device when it returns.
  const int fd = sin_interrupciones(
      [&] { return ::open(ruta.c_str(), O_RDWR | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_SYNC); });
  if (fd < 0) {
    const int codigo = errno;
    const bool ausente = codigo == ENOENT || codigo == ENXIO || codigo == ENODEV || codigo == ELOOP;
    return std::unexpected(FalloRetencion{ausente ? MotivoRetencion::otro_disco : MotivoRetencion::ocupado,
                                          texto_error(codigo)});
  }
  Archivo retenido(fd);

  // The checks go through the open descriptor, so they speak of the very disk that will be written,
  // whatever the name points at by now.
  const auto otro = [] { return std::unexpected(FalloRetencion{MotivoRetencion::otro_disco, ""}); };
  struct stat estado {};
  if (::fstat(fd, &estado) != 0 || !S_ISBLK(estado.st_mode) || estado.st_rdev != identidad.numero)
    return otro();
  const auto secuencia = secuencia_de(fd);
  if (secuencia.value_or(0) != identidad.secuencia) return otro();
  std::uint64_t tamano = 0;
  if (::ioctl(fd, BLKGETSIZE64, &tamano) != 0 || tamano != identidad.tamano) return otro();
  auto actual = identidad_disco(id);
  if (!actual || actual->modelo != identidad.modelo) return otro();
  return retenido;
}

std::set<std::string> numeros_del_disco(const std::string& id) {
  std::set<std::string> numeros;
  const std::filesystem::path bloque = std::filesystem::path("/sys/block") / id;
  numeros.insert(std::string(recortar(leer_archivo_texto(bloque / "dev"))));
  std::error_code ec;
  for (const auto& entrada : std::filesystem::directory_iterator(bloque, ec)) {
    const std::string nombre = entrada.path().filename().string();
    if (!empieza_con(nombre, id) || !std::filesystem::exists(entrada.path() / "partition", ec)) continue;
    numeros.insert(std::string(recortar(leer_archivo_texto(entrada.path() / "dev"))));
  }
  numeros.erase("");
  return numeros;
}

Resultado<void> desmontar_de(const std::string& punto, const std::set<std::string>& numeros) {
  const auto con_ruta = [&punto](int codigo) { return fallo(punto + ": " + texto_error(codigo)); };
  std::vector<std::string> partes;
  if (!empieza_con(punto, "/")) return con_ruta(EINVAL);
  for (const auto& parte : std::filesystem::path(punto).relative_path()) {
    const std::string texto = parte.string();
    if (texto.empty()) continue;
    if (texto == "." || texto == "..") return con_ruta(EINVAL);
    partes.push_back(texto);
  }
  if (partes.empty()) return con_ruta(EBUSY);  // never the root

  // Each folder is opened inside the one before; a link anywhere on the way is refused (ENOTDIR).
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return con_ruta(errno);
  Archivo carpeta(fd);
  for (std::size_t i = 0; i + 1 < partes.size(); ++i) {
    fd = ::openat(static_cast<int>(carpeta.descriptor()), partes[i].c_str(),
                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return con_ruta(errno);
    carpeta = Archivo(fd);
  }

  // What is mounted there now: the file system the name leads into.
  struct stat estado {};
  if (::fstatat(static_cast<int>(carpeta.descriptor()), partes.back().c_str(), &estado,
                AT_SYMLINK_NOFOLLOW) != 0)
    return con_ruta(errno);
  const std::string numero =
      std::to_string(major(estado.st_dev)) + ":" + std::to_string(minor(estado.st_dev));
  if (!S_ISDIR(estado.st_mode) || !numeros.contains(numero)) return {};

  // Through the open folder, whatever its path has become; UMOUNT_NOFOLLOW refuses a link put in the
  // mount's place.
  const std::string anclada = "/proc/self/fd/" + std::to_string(carpeta.descriptor()) + "/" + partes.back();
  if (::umount2(anclada.c_str(), UMOUNT_NOFOLLOW) != 0) return con_ruta(errno);
  return {};
}

Resultado<void> liberar_volumenes(const std::string& id) {
  // The disk and its partitions, by device number only.
  const auto numeros = numeros_del_disco(id);
  Resultado<void> resultado;
  for (const auto& punto : puntos_montaje(leer_archivo_texto("/proc/self/mountinfo"), numeros)) {
    if (auto desmontado = desmontar_de(punto, numeros); !desmontado && resultado) {
      resultado = fallo(desmontado.error());
    }
  }
  return resultado;
}

Resultado<void> borrar_firmas(const std::string& /*id*/, Archivo& retenido) {
  const int fd = static_cast<int>(retenido.descriptor());
  std::uint64_t tamano = 0;
  if (::ioctl(fd, BLKGETSIZE64, &tamano) != 0) return fallo(ultimo_error());
  // The partition tables (MBR and GPT at the start, GPT's copy at the end) and the file system
  // signatures that the system looks for on a whole disk all lie in the first and the last MiB.
  const std::vector<std::byte> ceros(kZonaBorrada);
  const std::uint64_t primera = std::min<std::uint64_t>(tamano, kZonaBorrada);
  const std::uint64_t ultima = tamano > 2 * kZonaBorrada ? tamano - kZonaBorrada : primera;
  for (const auto& [desde, hasta] : {std::pair{std::uint64_t{0}, primera}, std::pair{ultima, tamano}}) {
    if (hasta <= desde) continue;
    if (auto r = retenido.posicionar(desde); !r) return r;
    if (auto r = retenido.escribir_todo(std::span(ceros).first(hasta - desde)); !r) return r;
  }
  if (auto r = retenido.sincronizar(); !r) return r;
  // The kernel forgets the partitions it knew; a refusal leaves them to the rescan after the write.
  (void)::ioctl(fd, BLKRRPART);
  return retenido.posicionar(0);
}

Resultado<void> vaciar_cache(const std::string& id) {
  // The disk and each of its partitions: each block device keeps a cache of its own.
  std::vector<std::string> nombres{id};
  const std::filesystem::path bloque = std::filesystem::path("/sys/block") / id;
  std::error_code ec;
  for (const auto& entrada : std::filesystem::directory_iterator(bloque, ec)) {
    const std::string nombre = entrada.path().filename().string();
    if (empieza_con(nombre, id) && std::filesystem::exists(entrada.path() / "partition", ec))
      nombres.push_back(nombre);
  }
  for (const auto& nombre : nombres) {
    // Only the device that the kernel lists under this name, checked on what was opened.
    const auto carpeta = nombre == id ? bloque : bloque / nombre;
    const std::string dev(recortar(leer_archivo_texto(carpeta / "dev")));
    const int fd = sin_interrupciones([&] {
      return ::open(ruta_dispositivo(nombre).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0) return fallo(ruta_dispositivo(nombre) + ": " + ultimo_error());
    const Archivo abierto(fd);
    struct stat estado {};
    if (::fstat(fd, &estado) != 0) return fallo(ultimo_error());
    if (!S_ISBLK(estado.st_mode) ||
        dev != std::to_string(major(estado.st_rdev)) + ":" + std::to_string(minor(estado.st_rdev))) {
      return fallo(ruta_dispositivo(nombre) + ": " + texto_error(ENODEV));
    }
    if (::ioctl(fd, BLKFLSBUF) != 0) return fallo(ruta_dispositivo(nombre) + ": " + ultimo_error());
  }
  return {};
}

void reescanear(const std::string& id) { (void)ejecutar("blockdev", {"--rereadpt", ruta_dispositivo(id)}); }

Resultado<Archivo> abrir_disco_crudo(const std::string& /*id*/, Archivo retenido) {
  const int fd = static_cast<int>(retenido.descriptor());
  // O_DIRECT bypasses the page cache, so a write returns once the device has the bytes. Every
  // direct write must be a whole number of logical sectors; on a disk with sectors larger than 512
  // bytes the last, 512-padded block would be refused, so there O_SYNC alone stays: the kernel
  // completes that sector from what the disk holds, and still returns only once it is written.
  const int sector = sector_logico(fd);
  if (sector > 0 && sector <= kSectorEscritura) {
    const int banderas = ::fcntl(fd, F_GETFL);
    if (banderas >= 0) (void)::fcntl(fd, F_SETFL, banderas | O_DIRECT);
  }
  if (auto r = retenido.posicionar(0); !r) return fallo(r.error());
  return retenido;
}

Resultado<std::size_t> leer_del_dispositivo(Archivo& disco, std::uint64_t desplazamiento,
                                            std::span<std::byte> destino) {
  const int fd = static_cast<int>(disco.descriptor());
  // O_DIRECT reads come from the device, not from the page cache, which may still hold what was
  // written (a disk with large sectors is written without O_DIRECT). Where the flag cannot be set,
  // the device's cached pages are dropped instead.
  const int banderas = ::fcntl(fd, F_GETFL);
  if (banderas < 0) return fallo(ultimo_error());
  const bool directo = (banderas & O_DIRECT) != 0 || ::fcntl(fd, F_SETFL, banderas | O_DIRECT) == 0;
  if (!directo) (void)::ioctl(fd, BLKFLSBUF);
  const ssize_t leidos = sin_interrupciones(
      [&] { return ::pread(fd, destino.data(), destino.size(), static_cast<off_t>(desplazamiento)); });
  const int codigo = errno;
  if ((banderas & O_DIRECT) == 0) (void)::fcntl(fd, F_SETFL, banderas);
  if (leidos < 0) return fallo(texto_error(codigo));
  return static_cast<std::size_t>(leidos);
}

LecturaDirecta::LecturaDirecta(Archivo& disco) : disco_(disco) {
  const int fd = static_cast<int>(disco_.descriptor());
  const int banderas = ::fcntl(fd, F_GETFL);
  if (banderas < 0 || (banderas & O_DIRECT) != 0) return;
  // Where the flag cannot be set, each read drops the cached pages itself, which is safe at once.
  if (::fcntl(fd, F_SETFL, banderas | O_DIRECT) == 0) banderas_ = banderas;
}

LecturaDirecta::~LecturaDirecta() {
  if (banderas_ >= 0) (void)::fcntl(static_cast<int>(disco_.descriptor()), F_SETFL, banderas_);
}

}  // namespace vorlane::plataforma
