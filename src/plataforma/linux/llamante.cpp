/*
 * Identifies the user who started the elevated process through pkexec and opens files with that
 * user's rights rather than the process's own. The caller found by llamante_elevado is handed to
 * abrir_como, which lends the caller's ids to the process just while its callback runs. With no
 * caller, the callback runs under the current identity. abrir_imagen goes through abrir_como, then
 * judges the file by its open descriptor, so a path changed meanwhile cannot alter the result.
 */
#include "plataforma/llamante.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "nucleo/texto.h"
#include "plataforma/linux/sin_interrupciones.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace {

// The thread's file system identity set to the caller's while it lives, then back to the process's
// own. setfsuid drops the file capabilities (reading and writing past permissions) along with it.
class ComoLlamante {
 public:
  explicit ComoLlamante(const Llamante& llamante) {
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
      propios_.resize(static_cast<std::size_t>(n));
      propios_.resize(static_cast<std::size_t>(::getgroups(n, propios_.data())));
    }
    std::vector<gid_t> grupos(llamante.grupos.begin(), llamante.grupos.end());
    // A failure here keeps bien_ false through the later && chain, whatever the two id changes do.
    bien_ = ::setgroups(grupos.size(), grupos.data()) == 0;
    ::setfsgid(llamante.gid);
    ::setfsuid(llamante.uid);
    // setfsuid reports the previous value whatever happened: asked again, it says the current one.
    bien_ = bien_ && static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(-1))) == llamante.uid &&
            static_cast<std::uint32_t>(::setfsgid(static_cast<gid_t>(-1))) == llamante.gid;
  }
  // setfsuid and setfsgid leave the effective ids alone, so those still hold the values to return
  // to.
  ~ComoLlamante() {
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    (void)::setgroups(propios_.size(), propios_.data());
  }
  ComoLlamante(const ComoLlamante&) = delete;
  ComoLlamante& operator=(const ComoLlamante&) = delete;
  bool bien() const { return bien_; }

 private:
  std::vector<gid_t> propios_;
  bool bien_ = false;
};

}  // namespace

Resultado<std::optional<Llamante>> llamante_elevado() {
  const char* texto = std::getenv("PKEXEC_UID");  // NOLINT(concurrency-mt-unsafe): read once at start
  if (texto == nullptr) return std::optional<Llamante>{};
  const std::string_view valor(texto);
  const auto uid = leer_u64(valor);
  // 0xFFFFFFFF is uid_t's -1, which setfsuid takes as a query and not as a user; the highest uid
  // accepted is 4294967294.
  if (valor.empty() || valor.front() == '+' || !uid || *uid >= 0xFFFFFFFFULL)
    return fallo("PKEXEC_UID inválido");
  Llamante llamante;
  llamante.uid = static_cast<std::uint32_t>(*uid);
  // Without a passwd entry the gid stays equal to the uid and the group list stays empty.
  llamante.gid = llamante.uid;
  // Holds the strings that entrada points to, so it must outlive the uses of pw_name below.
  std::vector<char> espacio(16384);
  passwd entrada{};
  passwd* encontrada = nullptr;
  if (::getpwuid_r(llamante.uid, &entrada, espacio.data(), espacio.size(), &encontrada) == 0 &&
      encontrada != nullptr) {
    llamante.gid = encontrada->pw_gid;
    int n = 64;
    std::vector<gid_t> grupos(static_cast<std::size_t>(n));
    // When the array is too small, getgrouplist stores the needed count in n: with 70 groups n
    // goes from 64 to 70 and the second call fits. With 3 groups n becomes 3 and the resize below
    // trims the rest.
    if (::getgrouplist(encontrada->pw_name, encontrada->pw_gid, grupos.data(), &n) < 0 && n > 64) {
      grupos.resize(static_cast<std::size_t>(n));
      (void)::getgrouplist(encontrada->pw_name, encontrada->pw_gid, grupos.data(), &n);
    }
    grupos.resize(static_cast<std::size_t>(std::max(n, 0)));
    llamante.grupos.assign(grupos.begin(), grupos.end());
  }
  return std::optional<Llamante>(std::move(llamante));
}

Resultado<Archivo> abrir_como(const std::optional<Llamante>& llamante,
                              const std::function<Resultado<Archivo>()>& abrir) {
  if (!llamante) return abrir();
  // Must be a named object: it lives until the return value is built, so the whole callback runs
  // as the caller.
  const ComoLlamante como(*llamante);
  if (!como.bien()) return fallo(texto_error(EPERM));
  return abrir();
}

Resultado<void> comprobar_dueno(const Archivo& archivo, const std::filesystem::path& ruta,
                                const Llamante& llamante) {
  struct stat propio {};
  if (::fstat(static_cast<int>(archivo.descriptor()), &propio) != 0) return fallo(ultimo_error());
  auto carpeta = ruta.parent_path();
  // A bare name such as "a.iso" has an empty parent, which stat would reject.
  if (carpeta.empty()) carpeta = ".";
  struct stat de_carpeta {};
  if (::stat(carpeta.c_str(), &de_carpeta) != 0) return fallo(ultimo_error());
  if (propio.st_uid != llamante.uid || de_carpeta.st_uid != llamante.uid) return fallo(texto_error(EPERM));
  return {};
}

Resultado<ImagenAbierta> abrir_imagen(const std::filesystem::path& ruta,
                                      const std::optional<Llamante>& llamante) {
  auto abierto = abrir_como(llamante, [&]() -> Resultado<Archivo> {
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open; O_NOFOLLOW refuses a symlink
    // as the last component.
    const int fd = sin_interrupciones(
        [&] { return ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    // The error is read here, before restoring the ids can overwrite errno.
    if (fd < 0) return fallo(ultimo_error());
    return Archivo(fd);
  });
  if (!abierto) return fallo(abierto.error());
  const int fd = static_cast<int>(abierto->descriptor());
  ImagenAbierta imagen{std::move(*abierto)};
  struct stat estado {};
  if (::fstat(fd, &estado) != 0) return fallo(ultimo_error());
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(estado.st_mode)) return fallo(texto_error(EISDIR));
  if (!S_ISREG(estado.st_mode)) return fallo(texto_error(ENOTSUP));
  // Clears O_NONBLOCK, needed just for the open; close-on-exec is a descriptor flag and stays set.
  if (::fcntl(fd, F_SETFL, 0) != 0) return fallo(ultimo_error());
  imagen.tamano = static_cast<std::uint64_t>(estado.st_size);
  imagen.dispositivo = estado.st_dev;
  return imagen;
}

}  // namespace vorlane::plataforma
