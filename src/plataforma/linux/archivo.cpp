#include "plataforma/archivo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "plataforma/linux/sin_interrupciones.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace {
Resultado<Archivo> abrir(const std::filesystem::path& ruta, int banderas) {
  const int fd = ::open(ruta.c_str(), banderas | O_CLOEXEC, 0644);
  if (fd < 0) return fallo(ultimo_error());
  return Archivo(fd);
}

// Opens with O_NOFOLLOW, so a symbolic link in the file's place is refused instead of followed, and
// O_NONBLOCK, so a FIFO put there cannot hold the open until someone reads it; anything but a regular
// file is then refused. The flag stays on: it changes nothing for a regular file.
Resultado<Archivo> abrir_regular_sin_enlaces(const std::filesystem::path& ruta, int acceso) {
  const int fd = ::open(ruta.c_str(), acceso | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fallo(ultimo_error());
  Archivo archivo(fd);
  struct stat estado {};
  if (::fstat(fd, &estado) != 0) return fallo(ultimo_error());
  if (!S_ISREG(estado.st_mode)) return fallo(texto_error(EINVAL));
  return archivo;
}
}  // namespace

Archivo& Archivo::operator=(Archivo&& otro) noexcept {
  if (this != &otro) {
    if (abierto()) ::close(static_cast<int>(d_));
    d_ = otro.d_;
    otro.d_ = kNinguno;
  }
  return *this;
}

Archivo::~Archivo() {
  if (abierto()) ::close(static_cast<int>(d_));
}

Resultado<Archivo> Archivo::abrir_lectura(const std::filesystem::path& ruta) { return abrir(ruta, O_RDONLY); }

Resultado<Archivo> Archivo::abrir_carpeta(const std::filesystem::path& ruta) {
  return abrir(ruta, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

Resultado<Archivo> Archivo::abrir_debajo(const Archivo& carpeta, const std::filesystem::path& relativa,
                                         bool es_carpeta) {
  if (relativa.empty() || relativa.is_absolute()) return fallo(texto_error(EINVAL));
  const std::vector<std::filesystem::path> nombres(relativa.begin(), relativa.end());
  Archivo abierto;
  int dentro_de = static_cast<int>(carpeta.descriptor());
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    const auto& nombre = nombres[i];
    if (nombre.empty() || nombre == "." || nombre == "..") return fallo(texto_error(EINVAL));
    // Folders on the way with O_DIRECTORY; the file itself, like abrir_lectura_sin_enlaces, without
    // waiting on a FIFO.
    const bool ultimo = i + 1 == nombres.size();
    const int banderas =
        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (ultimo && !es_carpeta ? O_NONBLOCK : O_DIRECTORY);
    const int fd = sin_interrupciones([&] { return ::openat(dentro_de, nombre.c_str(), banderas); });
    if (fd < 0) return fallo(ultimo_error());
    abierto = Archivo(fd);
    dentro_de = fd;
  }
  if (!es_carpeta) {
    struct stat estado {};
    if (::fstat(dentro_de, &estado) != 0) return fallo(ultimo_error());
    if (!S_ISREG(estado.st_mode)) return fallo(texto_error(EINVAL));
  }
  return abierto;
}

Resultado<std::vector<std::filesystem::path>> Archivo::nombres(const Archivo& carpeta) {
  // The stream takes a copy of the descriptor, which it closes; the copy shares the folder's read
  // position, hence the rewind before reading.
  const int copia = ::fcntl(static_cast<int>(carpeta.descriptor()), F_DUPFD_CLOEXEC, 0);
  if (copia < 0) return fallo(ultimo_error());
  DIR* flujo = ::fdopendir(copia);
  if (flujo == nullptr) {
    const int error = errno;
    ::close(copia);
    return fallo(texto_error(error));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> cerrar(flujo, ::closedir);
  ::rewinddir(flujo);
  std::vector<std::filesystem::path> nombres;
  while (true) {
    errno = 0;
    const dirent* entrada = ::readdir(flujo);  // NOLINT(concurrency-mt-unsafe): the stream is this call's own
    if (entrada == nullptr) {
      if (errno != 0) return fallo(ultimo_error());
      return nombres;
    }
    const std::string_view nombre(entrada->d_name);
    if (nombre != "." && nombre != "..") nombres.emplace_back(nombre);
  }
}

Resultado<Archivo> Archivo::crear(const std::filesystem::path& ruta) {
  return abrir(ruta, O_WRONLY | O_CREAT | O_TRUNC);
}

Resultado<Archivo> Archivo::crear_nuevo(const std::filesystem::path& ruta) {
  // O_EXCL with O_CREAT also refuses a symbolic link in the file's place.
  return abrir(ruta, O_WRONLY | O_CREAT | O_EXCL);
}

Resultado<Archivo> Archivo::abrir_anexar(const std::filesystem::path& ruta) {
  return abrir(ruta, O_WRONLY | O_CREAT | O_APPEND);
}

Resultado<Archivo> Archivo::abrir_anexar_existente(const std::filesystem::path& ruta) {
  auto archivo = abrir_regular_sin_enlaces(ruta, O_WRONLY | O_APPEND);
  if (!archivo) return archivo;
  // The non-blocking flag is taken off again for the writes.
  if (::fcntl(static_cast<int>(archivo->descriptor()), F_SETFL, O_APPEND) != 0) return fallo(ultimo_error());
  return archivo;
}

Resultado<Archivo> Archivo::abrir_lectura_sin_enlaces(const std::filesystem::path& ruta) {
  return abrir_regular_sin_enlaces(ruta, O_RDONLY);
}

Resultado<std::size_t> Archivo::leer(std::span<std::byte> destino) {
  const ssize_t n =
      sin_interrupciones([&] { return ::read(static_cast<int>(d_), destino.data(), destino.size()); });
  if (n < 0) return fallo(ultimo_error());
  return static_cast<std::size_t>(n);
}

Resultado<void> Archivo::escribir_todo(std::span<const std::byte> datos) {
  while (!datos.empty()) {
    const ssize_t n =
        sin_interrupciones([&] { return ::write(static_cast<int>(d_), datos.data(), datos.size()); });
    if (n < 0) return fallo(ultimo_error());
    if (n == 0) return fallo(texto_error(EIO));
    datos = datos.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Resultado<void> Archivo::sincronizar() {
  if (::fsync(static_cast<int>(d_)) != 0) return fallo(ultimo_error());
  return {};
}

Resultado<void> Archivo::posicionar(std::uint64_t desplazamiento) {
  if (desplazamiento > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fallo(texto_error(EINVAL));
  }
  if (::lseek(static_cast<int>(d_), static_cast<off_t>(desplazamiento), SEEK_SET) < 0) {
    return fallo(ultimo_error());
  }
  return {};
}

Resultado<std::uint64_t> Archivo::tamano() {
  struct stat st {};
  if (::fstat(static_cast<int>(d_), &st) != 0) return fallo(ultimo_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Resultado<void> Archivo::cerrar() {
  if (!abierto()) return {};
  const int fd = static_cast<int>(d_);
  d_ = kNinguno;
  if (::close(fd) != 0) return fallo(ultimo_error());
  return {};
}

}  // namespace vorlane::plataforma
