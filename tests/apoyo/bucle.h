#pragma once
// Disks for tests: loop devices over files in a temporary folder, detached whatever happens, and a
// stand-in lsblk that offers such a device as a USB pendrive. Tests never write any other disk.
// Needs root (losetup); tests that use it skip themselves otherwise.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "plataforma/proceso.h"

namespace vorlane::prueba {

inline bool puede_crear_bucles() { return ::geteuid() == 0; }

// Runs a tool and fails the calling test (by exception) unless it ends with code 0; its output.
inline std::string ejecutar_o_lanzar(const std::string& programa,
                                     const std::vector<std::string>& argumentos) {
  auto salida = plataforma::lanzar_y_esperar(programa, argumentos);
  if (!salida) throw std::runtime_error(programa + ": " + salida.error());
  if (salida->codigo != 0) throw std::runtime_error(programa + " falló: " + salida->errores);
  return salida->salida;
}

class DispositivoBucle {
 public:
  // A device of `tamano` bytes (a multiple of the sector) over `respaldo`, which is created filled
  // with `relleno`. `sector` is the device's logical sector size. With `particiones` the kernel shows
  // the partitions written on the device (loop3p1 and so on).
  DispositivoBucle(std::filesystem::path respaldo, std::uint64_t tamano, char relleno = '\0',
                   unsigned sector = 512, bool particiones = false)
      : respaldo_(std::move(respaldo)) {
    escribir_archivo(respaldo_, std::string(tamano, relleno));
    adjuntar(sector, particiones);
  }
  // A large device over a sparse file of zeros: only what is written takes room.
  struct Disperso {};
  DispositivoBucle(Disperso, std::filesystem::path respaldo, std::uint64_t tamano, bool particiones = false)
      : respaldo_(std::move(respaldo)) {
    escribir_archivo(respaldo_, "");
    std::filesystem::resize_file(respaldo_, tamano);
    adjuntar(512, particiones);
  }
  ~DispositivoBucle() {
    // Only a device still over our own file is ours to detach: once detached, its name may already
    // belong to a device another test attached meanwhile.
    if (!sigue_siendo_nuestro()) return;
    // A device still mounted cannot be detached; unmount first, both best effort.
    (void)plataforma::lanzar_y_esperar("umount", {"--quiet", ruta_});
    (void)plataforma::lanzar_y_esperar("losetup", {"--detach", ruta_});
  }
  DispositivoBucle(const DispositivoBucle&) = delete;
  DispositivoBucle& operator=(const DispositivoBucle&) = delete;

  const std::string& ruta() const { return ruta_; }                                        // "/dev/loop3"
  std::string nombre() const { return std::filesystem::path(ruta_).filename().string(); }  // "loop3"
  // What the device holds, read from its backing file.
  std::string contenido() const { return leer_archivo(respaldo_); }

  // Detaches the device now, as a pendrive pulled out; the destructor leaves it alone then.
  void desconectar() {
    ejecutar_o_lanzar("losetup", {"--detach", ruta_});
    conectado_ = false;
  }
  // Another disk under the same name: detaches this one and attaches `otro` as the same device.
  // Between the two steps the name is free and a test running alongside may take it first; false then,
  // and the device is left detached.
  bool poner_otro_disco(const std::filesystem::path& otro) {
    desconectar();
    // A device still open elsewhere (udev probing it, say) is let go only at its last close: until then
    // it cannot be attached again.
    for (int intento = 0;; ++intento) {
      const auto salida = plataforma::lanzar_y_esperar("losetup", {ruta_, otro.string()});
      if (salida && salida->codigo == 0) break;
      if (intento == 20) return false;
      ::usleep(100'000);
    }
    respaldo_ = otro;
    conectado_ = true;
    return true;
  }

 private:
  bool sigue_siendo_nuestro() const {
    if (!conectado_) return false;
    const auto respaldo = leer_archivo("/sys/block/" + nombre() + "/loop/backing_file");
    return std::filesystem::path(std::string(recortar(respaldo))) == std::filesystem::absolute(respaldo_);
  }

  void adjuntar(unsigned sector, bool particiones) {
    std::vector<std::string> argumentos = {"--find", "--show", "--sector-size", std::to_string(sector)};
    if (particiones) argumentos.push_back("--partscan");
    argumentos.push_back(respaldo_.string());
    ruta_ = std::string(recortar(ejecutar_o_lanzar("losetup", argumentos)));
    if (ruta_.empty()) throw std::runtime_error("losetup no dio un dispositivo");
    // A read-only flag set by an earlier user of this device outlives its detach; start writable.
    (void)plataforma::lanzar_y_esperar("blockdev", {"--setrw", ruta_});
  }

  std::filesystem::path respaldo_;
  std::string ruta_;
  bool conectado_ = true;
};

// A stand-in lsblk that lists the given disks (kernel name and size), each attached by USB and with
// nothing mounted, whatever it is asked.
inline void lsblk_que_lista_varios(const Sustitutos& sustitutos,
                                   const std::vector<std::pair<std::string, std::uint64_t>>& discos) {
  std::string lista;
  for (const auto& [nombre, tamano] : discos) {
    if (!lista.empty()) lista += ",";
    lista += "{\"name\":\"" + nombre +
             "\",\"type\":\"disk\",\"tran\":\"usb\",\"rm\":true,\"size\":" + std::to_string(tamano) +
             ",\"model\":\"Pendrive de prueba\",\"mountpoints\":[null]}";
  }
  sustitutos.poner("lsblk", "cat <<'FIN'\n{\"blockdevices\":[" + lista + "]}\nFIN");
}

// The same with one disk.
inline void lsblk_que_lista(const Sustitutos& sustitutos, const std::string& nombre, std::uint64_t tamano) {
  lsblk_que_lista_varios(sustitutos, {{nombre, tamano}});
}

}  // namespace vorlane::prueba
