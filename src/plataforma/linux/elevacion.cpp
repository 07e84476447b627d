#include "plataforma/elevacion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plataforma/proceso.h"

namespace vorlane::plataforma {

namespace {
// pkexec's exit code when the authentication dialog was dismissed.
constexpr int kPkexecDescartado = 126;
}  // namespace

Desenlace lanzar_elevado(const std::filesystem::path& ejecutable, const std::vector<std::string>& argumentos,
                         bool ya_administrador) {
  if (ya_administrador) {
    auto salida = lanzar_y_esperar(ejecutable.string(), argumentos);
    return salida && salida->codigo == 0 ? Desenlace::exito : Desenlace::fallo;
  }
  // pkexec runs the program it is given, by absolute path, with the remaining arguments unchanged; no
  // shell ever sees them.
  std::vector<std::string> linea{ejecutable.string()};
  linea.insert(linea.end(), argumentos.begin(), argumentos.end());
  auto salida = lanzar_y_esperar("pkexec", linea);
  if (!salida) return Desenlace::fallo;
  if (salida->codigo == kPkexecDescartado) return Desenlace::rechazo;
  return salida->codigo == 0 ? Desenlace::exito : Desenlace::fallo;
}

Resultado<void> crear_archivo_progreso(const std::filesystem::path& ruta) {
  // O_NOFOLLOW refuses a symbolic link planted under this name in a shared temporary folder;
  // O_NONBLOCK keeps a planted FIFO from blocking the open (it is refused just below).
  const int fd =
      ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fallo(ultimo_error());
  struct stat estado {};
  int codigo = 0;
  if (::fstat(fd, &estado) != 0) {  // NOLINT(bugprone-branch-clone): each failed call reports its errno
    codigo = errno;
  } else if (!S_ISREG(estado.st_mode)) {
    codigo = EINVAL;
  } else if (estado.st_uid != ::geteuid()) {
    // Someone else's file by this name: the helper would report into a file its owner can rewrite.
    codigo = EPERM;
  } else if (::fchmod(fd, 0600) != 0) {
    codigo = errno;
  }
  ::close(fd);
  if (codigo != 0) return fallo(texto_error(codigo));
  return {};
}

}  // namespace vorlane::plataforma
