#include "plataforma/instalacion.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "nucleo/texto.h"
#include "plataforma/dispositivo.h"
#include "plataforma/herramientas.h"
#include "plataforma/linux/archivo_texto.h"
#include "plataforma/linux/desmontaje.h"
#include "plataforma/linux/textos/instalacion_linux.h"
#include "plataforma/linux/textos/montajes.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace fs = std::filesystem;

namespace {

// Where udev makes the partition's node, it may come a moment after the kernel knows the partition.
constexpr auto kEsperaNodo = std::chrono::seconds(10);
constexpr auto kPasoEspera = std::chrono::milliseconds(100);

// A folder of its own for this run, under the temporary folder, readable by its owner only.
Resultado<fs::path> crear_carpeta(std::string_view para) {
  std::string plantilla = (carpeta_temporal() / ("vorlane-usb-" + std::to_string(id_proceso()) + "-" +
                                                 std::string(para) + "-XXXXXX"))
                              .string();
  if (::mkdtemp(plantilla.data()) == nullptr) return fallo(ultimo_error());
  return fs::path(plantilla);
}

// Removes a folder made for this run, only when it is empty: a volume still mounted there, or files
// left in it, are never deleted.
void quitar_carpeta(const fs::path& carpeta) {
  std::error_code ec;
  fs::remove(carpeta, ec);
}

bool es_bloque(const fs::path& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

Resultado<void> sin_salida(const Resultado<std::string>& resultado) {
  if (!resultado) return fallo(resultado.error());
  return {};
}

// A tool run on the disk or its partition by name, once `confirmar` says the name is still the disk's.
// The tool's failure is told in `frase` (con_detalle) when one is given; a failed confirmation is its
// own answer.
Resultado<void> sobre_el_disco(const ConfirmarDisco& confirmar, const std::string& herramienta,
                               const std::vector<std::string>& argumentos, std::string_view frase = {}) {
  if (confirmar) {
    if (auto confirmado = confirmar(); !confirmado) return confirmado;
  }
  auto hecho = sin_salida(ejecutar(herramienta, argumentos));
  if (!hecho && !frase.empty()) return fallo(con_detalle(frase, hecho.error()));
  return hecho;
}

// Writes the partition table with parted and waits until the first partition's node is there. Each
// failure but the confirmation's is told in kNoSeFormateo.
Resultado<void> particionar(const std::string& disco, const std::string& particion,
                            const std::vector<std::string>& argumentos, const ConfirmarDisco& confirmar) {
  if (auto r = sobre_el_disco(confirmar, "parted", argumentos, kNoSeFormateo); !r) return r;
  // parted tells the kernel about the new table; partx makes sure the kernel has the partition where
  // parted could not (a disk still held open), and is harmless where it already does.
  if (auto r = sobre_el_disco(confirmar, "partx", {"--update", disco}, kNoSeFormateo); !r) return r;
  const auto limite = std::chrono::steady_clock::now() + kEsperaNodo;
  while (!es_bloque(particion)) {
    if (std::chrono::steady_clock::now() >= limite)
      return fallo(con_detalle(kNoSeFormateo, particion + ": " + texto_error(ENOENT)));
    std::this_thread::sleep_for(kPasoEspera);
  }
  return {};
}

// A read-only loop device over an open file, held by this descriptor. It goes away by itself once
// nothing holds it any more (LO_FLAGS_AUTOCLEAR): after the last close when nothing mounted it, or once
// the mount made from it is unmounted.
class BucleSobre {
 public:
  static Resultado<BucleSobre> adjuntar(const Archivo& archivo) {
    Archivo control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control.abierto()) return fallo("/dev/loop-control: " + ultimo_error());
    const int control_fd = static_cast<int>(control.descriptor());
    // The free device that the kernel names may be taken by another process before it is configured.
    for (int intento = 1;; ++intento) {
      const int numero = ::ioctl(control_fd, LOOP_CTL_GET_FREE);
      if (numero < 0) return fallo("/dev/loop-control: " + ultimo_error());
      BucleSobre bucle("/dev/loop" + std::to_string(numero));
      bucle.dispositivo_ = Archivo(::open(bucle.ruta_.c_str(), O_RDONLY | O_CLOEXEC));
      if (!bucle.dispositivo_.abierto()) return fallo(bucle.ruta_ + ": " + ultimo_error());
      const int codigo = bucle.configurar(static_cast<int>(archivo.descriptor()));
      if (codigo == 0) return bucle;
      if (codigo != EBUSY || intento == kIntentosBucle)
        return fallo(bucle.ruta_ + ": " + texto_error(codigo));
    }
  }

  BucleSobre(BucleSobre&&) noexcept = default;
  BucleSobre& operator=(BucleSobre&&) = delete;
  BucleSobre(const BucleSobre&) = delete;
  BucleSobre& operator=(const BucleSobre&) = delete;
  ~BucleSobre() = default;

  const std::string& ruta() const { return ruta_; }

  // Detaches the file from the device now, for a use that failed.
  void soltar() {
    if (dispositivo_.abierto()) (void)::ioctl(static_cast<int>(dispositivo_.descriptor()), LOOP_CLR_FD, 0);
    dispositivo_ = Archivo();
  }

 private:
  static constexpr int kIntentosBucle = 5;

  explicit BucleSobre(std::string ruta) : ruta_(std::move(ruta)) {}

  // Sets the device to read `fd`, read-only and cleared on its last close; 0 or the error number.
  // Kernels older than 5.8 know no LOOP_CONFIGURE: the file and the flags go in two calls there.
  int configurar(int fd) {
    const int dispositivo = static_cast<int>(dispositivo_.descriptor());
    loop_config configuracion{};
    configuracion.fd = static_cast<std::uint32_t>(fd);
    configuracion.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
    if (::ioctl(dispositivo, LOOP_CONFIGURE, &configuracion) == 0) return 0;
    if (errno != EINVAL && errno != ENOTTY) return errno;
    // A file opened for reading only gives a read-only device.
    if (::ioctl(dispositivo, LOOP_SET_FD, fd) != 0) return errno;
    loop_info64 estado{};
    estado.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(dispositivo, LOOP_SET_STATUS64, &estado) != 0) {
      const int codigo = errno;
      (void)::ioctl(dispositivo, LOOP_CLR_FD, 0);
      return codigo;
    }
    return 0;
  }

  std::string ruta_;
  Archivo dispositivo_;
};

}  // namespace

// ---- A pendrive given back as plain storage

Resultado<void> particionar_y_formatear(const std::string& id_disco, std::uint64_t tamano_disco,
                                        const ConfirmarDisco& confirmar) {
  const std::string disco = "/dev/" + id_disco;
  const std::string particion = "/dev/" + nombre_particion(id_disco, 1);
  const auto sistema = sistema_archivos_pendrive(tamano_disco);
  if (auto r = particionar(disco, particion, argumentos_parted_pendrive(disco, sistema), confirmar); !r)
    return r;
  const auto formateo = formateo_pendrive(particion, sistema);
  return sobre_el_disco(confirmar, formateo.herramienta, formateo.argumentos, kNoSeFormateo);
}

// ---- VolumenDestino

VolumenDestino::~VolumenDestino() {
  if (montado_) (void)ejecutar("umount", {raiz_.string()});
  if (carpeta_propia_) quitar_carpeta(raiz_);
}

Resultado<VolumenDestino> VolumenDestino::reservar() {
  auto carpeta = crear_carpeta("pendrive");
  if (!carpeta) return fallo(con_detalle(kSinCarpetaTemporal, carpeta.error()));
  return VolumenDestino(std::move(*carpeta), true);
}

Resultado<void> VolumenDestino::crear(const std::string& id_disco, std::uint64_t tamano_disco,
                                      ConfirmarDisco confirmar) {
  const std::string disco = "/dev/" + id_disco;
  const std::string particion = "/dev/" + nombre_particion(id_disco, 1);
  id_disco_ = id_disco;
  confirmar_ = std::move(confirmar);

  if (auto r = particionar(disco, particion, argumentos_parted(disco, tamano_disco), confirmar_); !r)
    return r;
  if (auto r = sobre_el_disco(confirmar_, "mkfs.fat", {"-F", "32", "-n", "WINUSB", particion}, kNoSeFormateo);
      !r) {
    return r;
  }
  // utf8: file names keep their characters whatever the kernel's default character set is. Nothing
  // on the volume runs or acts as a device here: it only receives files.
  if (auto r = sobre_el_disco(confirmar_, "mount",
                              {"-t", "vfat", "-o", "utf8,nosuid,nodev,noexec", particion, raiz_.string()},
                              kNoSeFormateo);
      !r) {
    return r;
  }
  montado_ = true;
  return {};
}

Resultado<void> VolumenDestino::montar_para_leer() {
  if (montado_) return {};
  const std::string particion = "/dev/" + nombre_particion(id_disco_, 1);
  if (auto r = sobre_el_disco(confirmar_, "mount",
                              {"-t", "vfat", "-o", "ro,utf8,nosuid,nodev,noexec", particion, raiz_.string()});
      !r) {
    return r;
  }
  montado_ = true;
  return {};
}

Resultado<void> VolumenDestino::soltar() {
  if (!montado_) return {};
  if (auto r = sin_salida(ejecutar("umount", {raiz_.string()})); !r)
    return fallo(con_detalle(kNoSeSolto, r.error()));
  montado_ = false;
  return {};
}

// ---- IsoMontada

Resultado<IsoMontada> IsoMontada::montar(const Archivo& iso, const fs::path& ruta) {
  struct stat st {};
  if (::fstat(static_cast<int>(iso.descriptor()), &st) != 0)
    return fallo(con_detalle(kNoSeMontoIso, ultimo_error()));
  const IdentidadArchivo archivo{major(st.st_dev), minor(st.st_dev), st.st_ino};

  // An ISO that the user already has mounted is used where it is: a mount of one of the loop devices
  // that read this very file, found by device number.
  if (const auto adjuntos = ejecutar("losetup", {"-l", "-n", "-O", kColumnasLosetup})) {
    auto dispositivos = bucles_del_archivo(*adjuntos, archivo);
    if (auto punto = montaje_de_iso(dispositivos, leer_archivo_texto("/proc/self/mountinfo"))) {
      IsoMontada montada(ruta, *punto, false);
      montada.dispositivos_ = std::move(dispositivos);
      return montada;
    }
  }

  auto carpeta = crear_carpeta("iso");
  if (!carpeta) return fallo(con_detalle(kSinCarpetaTemporal, carpeta.error()));
  auto bucle = BucleSobre::adjuntar(iso);
  if (!bucle) {
    quitar_carpeta(*carpeta);
    return fallo(con_detalle(kNoSeMontoIso, bucle.error()));
  }
  // The loop device stays held until mount has it: closing it before would let it go (autoclear).
  if (auto montaje = ejecutar("mount", {"-o", "ro,nosuid,nodev,noexec", bucle->ruta(), carpeta->string()});
      !montaje) {
    bucle->soltar();
    quitar_carpeta(*carpeta);
    return fallo(con_detalle(kNoSeMontoIso, montaje.error()));
  }
  return IsoMontada(ruta, std::move(*carpeta), true);
}

void IsoMontada::desmontar() {
  // A mount of the user's is unmounted only if its place still holds the ISO, and never through its
  // path's text, which the user may change; our own lives in a folder only root can change.
  if (montada_ && !carpeta_propia_) (void)desmontar_de(raiz_.string(), dispositivos_);
  if (montada_ && carpeta_propia_) (void)ejecutar("umount", {raiz_.string()});
  montada_ = false;
  if (carpeta_propia_) quitar_carpeta(raiz_);
  carpeta_propia_ = false;
}

// ---- Split and flush

Resultado<void> dividir_wim(const fs::path& wim, const fs::path& swm) {
  return sin_salida(ejecutar("wimlib-imagex", {"split", wim.string(), swm.string(), "3800"}));
}

void sincronizar_escrituras() { (void)ejecutar("sync", {}); }

}  // namespace vorlane::plataforma
