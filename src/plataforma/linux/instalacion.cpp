#include "plataforma/instalacion.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <set>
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

// Writes the partition table with parted and waits until the first partition's node is there.
Resultado<void> particionar(const std::string& disco, const std::string& particion,
                            const std::vector<std::string>& argumentos) {
  if (auto r = sin_salida(ejecutar("parted", argumentos)); !r) return r;
  // parted tells the kernel about the new table; partx makes sure the kernel has the partition where
  // parted could not (a disk still held open), and is harmless where it already does.
  if (auto r = sin_salida(ejecutar("partx", {"--update", disco})); !r) return r;
  const auto limite = std::chrono::steady_clock::now() + kEsperaNodo;
  while (!es_bloque(particion)) {
    if (std::chrono::steady_clock::now() >= limite) return fallo(particion + ": " + texto_error(ENOENT));
    std::this_thread::sleep_for(kPasoEspera);
  }
  return {};
}

}  // namespace

// ---- A pendrive given back as plain storage

Resultado<void> particionar_y_formatear(const std::string& id_disco, std::uint64_t tamano_disco) {
  const std::string disco = "/dev/" + id_disco;
  const std::string particion = "/dev/" + nombre_particion(id_disco, 1);
  const auto sistema = sistema_archivos_pendrive(tamano_disco);
  if (auto r = particionar(disco, particion, argumentos_parted_pendrive(disco, sistema)); !r) {
    return fallo(con_detalle(kNoSeFormateo, r.error()));
  }
  const auto formateo = formateo_pendrive(particion, sistema);
  auto formateado = sin_salida(ejecutar(formateo.herramienta, formateo.argumentos));
  if (!formateado) return fallo(con_detalle(kNoSeFormateo, formateado.error()));
  return {};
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

Resultado<void> VolumenDestino::crear(const std::string& id_disco, std::uint64_t tamano_disco) {
  const std::string disco = "/dev/" + id_disco;
  const std::string particion = "/dev/" + nombre_particion(id_disco, 1);
  id_disco_ = id_disco;

  if (auto r = particionar(disco, particion, argumentos_parted(disco, tamano_disco)); !r) {
    return fallo(con_detalle(kNoSeFormateo, r.error()));
  }
  if (auto r = sin_salida(ejecutar("mkfs.fat", {"-F", "32", "-n", "WINUSB", particion})); !r) {
    return fallo(con_detalle(kNoSeFormateo, r.error()));
  }
  // utf8: file names keep their characters whatever the kernel's default character set is. Nothing
  // on the volume runs or acts as a device here: it only receives files.
  if (auto r = sin_salida(
          ejecutar("mount", {"-t", "vfat", "-o", "utf8,nosuid,nodev,noexec", particion, raiz_.string()}));
      !r) {
    return fallo(con_detalle(kNoSeFormateo, r.error()));
  }
  montado_ = true;
  return {};
}

Resultado<void> VolumenDestino::montar_para_leer() {
  if (montado_) return {};
  const std::string particion = "/dev/" + nombre_particion(id_disco_, 1);
  if (auto r = sin_salida(
          ejecutar("mount", {"-t", "vfat", "-o", "ro,utf8,nosuid,nodev,noexec", particion, raiz_.string()}));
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

Resultado<IsoMontada> IsoMontada::montar(const fs::path& iso) {
  // An absolute path cannot be taken for an option by the tools.
  std::error_code ec;
  const fs::path ruta = fs::absolute(iso, ec);
  if (ec) return fallo(con_detalle(kNoSeMontoIso, texto_error(ec.value())));

  // An ISO that the user already has mounted is used where it is: a mount of one of its loop
  // devices, found by device number.
  if (const auto adjuntos = ejecutar("losetup", {"-j", ruta.string(), "-l", "-n", "-O", "MAJ:MIN"})) {
    auto dispositivos = dispositivos_de_iso(*adjuntos);
    if (auto punto = montaje_de_iso(dispositivos, leer_archivo_texto("/proc/self/mountinfo"))) {
      IsoMontada montada(ruta, *punto, false);
      montada.dispositivos_ = std::move(dispositivos);
      return montada;
    }
  }

  auto carpeta = crear_carpeta("iso");
  if (!carpeta) return fallo(con_detalle(kSinCarpetaTemporal, carpeta.error()));
  if (auto montaje =
          ejecutar("mount", {"-o", "loop,ro,nosuid,nodev,noexec", ruta.string(), carpeta->string()});
      !montaje) {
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
