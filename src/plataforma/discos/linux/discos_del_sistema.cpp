#include "plataforma/discos/linux/discos_del_sistema.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "nucleo/texto.h"

namespace vorlane::plataforma {

namespace {

namespace fs = std::filesystem;

// Mount points that make their file system part of the running system.
constexpr std::string_view kMontajesDelSistema[] = {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"};

// Folders where live systems mount their medium and the images on it; a mount at or below them
// belongs to the running system.
constexpr std::string_view kCarpetasDeSistemaVivo[] = {"/run/live",      "/lib/live/mount", "/cdrom",
                                                       "/run/initramfs", "/run/archiso",    "/run/rootfsbase",
                                                       "/rofs",          "/isodevice"};

bool es_del_sistema(std::string_view punto) {
  if (std::ranges::find(kMontajesDelSistema, punto) != std::end(kMontajesDelSistema)) return true;
  return std::ranges::any_of(kCarpetasDeSistemaVivo, [&](std::string_view carpeta) {
    return punto == carpeta ||
           (punto.starts_with(carpeta) && punto.size() > carpeta.size() && punto[carpeta.size()] == '/');
  });
}

// The kernel writes blanks, tabs, line feeds and backslashes in paths of mountinfo and swaps as
// three octal digits after a backslash.
std::string sin_escapes(std::string_view texto) {
  std::string limpio;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const bool octal = texto[i] == '\\' && i + 3 < texto.size() &&
                       std::all_of(texto.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   texto.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                                   [](char c) { return c >= '0' && c <= '7'; });
    if (octal) {
      limpio +=
          static_cast<char>(((texto[i + 1] - '0') << 6) | ((texto[i + 2] - '0') << 3) | (texto[i + 3] - '0'));
      i += 3;
    } else {
      limpio += texto[i];
    }
  }
  return limpio;
}

std::vector<std::string> campos(const std::string& linea) {
  std::istringstream flujo(linea);
  std::vector<std::string> lista;
  for (std::string campo; flujo >> campo;) lista.push_back(std::move(campo));
  return lista;
}

std::optional<std::string> leer_linea(const fs::path& ruta) {
  std::ifstream archivo(ruta);
  std::string linea;
  if (!archivo || !std::getline(archivo, linea)) return std::nullopt;
  return linea;
}

struct Montaje {
  dev_t dispositivo = 0;
  std::string punto;
  std::string origen;
};

std::vector<Montaje> leer_montajes(const RaizSistema& raiz) {
  std::vector<Montaje> montajes;
  std::ifstream archivo(raiz.proc / "self" / "mountinfo");
  for (std::string linea; std::getline(archivo, linea);) {
    const auto c = campos(linea);
    // id, parent, major:minor, root, mount point, options, optional fields…, "-", type, source.
    const auto guion = std::ranges::find(c, "-");
    if (c.size() < 5 || guion == c.end() || c.end() - guion < 3) continue;
    const auto dos_puntos = c[2].find(':');
    if (dos_puntos == std::string::npos) continue;
    const auto mayor = leer_u64(std::string_view(c[2]).substr(0, dos_puntos));
    const auto menor = leer_u64(std::string_view(c[2]).substr(dos_puntos + 1));
    if (!mayor || !menor) continue;
    montajes.push_back({makedev(*mayor, *menor), sin_escapes(c[4]), sin_escapes(*(guion + 2))});
  }
  return montajes;
}

class Recorrido {
 public:
  explicit Recorrido(const RaizSistema& raiz) : raiz_(raiz), montajes_(leer_montajes(raiz)) {}

  void dispositivo(dev_t numero) {
    if (!vistos_numeros_.insert(numero).second) return;
    if (major(numero) == 0) {
      // No block device of its own: follow the source its mount names, when that is a block device.
      for (const auto& m : montajes_) {
        if (m.dispositivo == numero && m.origen.starts_with('/')) nodo(m.origen);
      }
      return;
    }
    std::error_code ec;
    const auto dir = fs::canonical(
        raiz_.sysfs / "dev" / "block" / (std::to_string(major(numero)) + ":" + std::to_string(minor(numero))),
        ec);
    if (!ec) directorio(dir);
  }

  // A path that names a block device (a mount source, a swap partition).
  void nodo(const fs::path& ruta) {
    struct stat datos {};
    if (::stat(ruta.c_str(), &datos) == 0 && S_ISBLK(datos.st_mode)) dispositivo(datos.st_rdev);
  }

  // A file: the disks of the file system that stores it.
  void archivo(const fs::path& ruta) {
    struct stat datos {};
    if (::stat(ruta.c_str(), &datos) == 0) dispositivo(datos.st_dev);
  }

  std::set<std::string> discos;

 private:
  void directorio(const fs::path& dir) {
    if (!vistos_directorios_.insert(dir).second) return;
    discos.insert(dir.filename().string());
    std::error_code ec;
    if (fs::exists(dir / "partition", ec)) {
      directorio(dir.parent_path());
      return;
    }
    for (const auto& esclavo : fs::directory_iterator(dir / "slaves", ec)) {
      std::error_code ec_esclavo;
      const auto destino = fs::canonical(esclavo.path(), ec_esclavo);
      if (!ec_esclavo) directorio(destino);
    }
    if (auto respaldo = leer_linea(dir / "loop" / "backing_file")) {
      // The kernel marks a backing file removed since with " (deleted)"; nothing can be found then.
      if (!respaldo->ends_with(" (deleted)")) archivo(*respaldo);
    }
  }

  const RaizSistema& raiz_;
  std::vector<Montaje> montajes_;
  std::set<dev_t> vistos_numeros_;
  std::set<fs::path> vistos_directorios_;
};

}  // namespace

std::set<std::string> discos_bajo_dispositivo(const RaizSistema& raiz, dev_t dispositivo) {
  Recorrido recorrido(raiz);
  recorrido.dispositivo(dispositivo);
  return std::move(recorrido.discos);
}

std::set<std::string> discos_bajo_archivo(const RaizSistema& raiz, const fs::path& ruta) {
  Recorrido recorrido(raiz);
  recorrido.archivo(ruta);
  return std::move(recorrido.discos);
}

std::set<std::string> discos_del_sistema(const RaizSistema& raiz) {
  Recorrido recorrido(raiz);
  for (const auto& m : leer_montajes(raiz)) {
    if (es_del_sistema(m.punto)) recorrido.dispositivo(m.dispositivo);
  }
  std::ifstream swaps(raiz.proc / "swaps");
  std::string linea;
  std::getline(swaps, linea);  // column titles
  while (std::getline(swaps, linea)) {
    const auto c = campos(linea);
    if (c.size() < 2) continue;
    const auto ruta = sin_escapes(c[0]);
    if (c[1] == "file") {
      recorrido.archivo(ruta);
    } else {
      recorrido.nodo(ruta);
    }
  }
  return std::move(recorrido.discos);
}

std::set<std::string> tarjetas_sd(const RaizSistema& raiz) {
  std::set<std::string> tarjetas;
  std::error_code ec;
  for (const auto& bloque : fs::directory_iterator(raiz.sysfs / "block", ec)) {
    const auto tipo = leer_linea(bloque.path() / "device" / "type");
    if (tipo && recortar(*tipo) == "SD") tarjetas.insert(bloque.path().filename().string());
  }
  return tarjetas;
}

}  // namespace vorlane::plataforma
