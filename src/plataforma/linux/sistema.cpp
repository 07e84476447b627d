#include "plataforma/sistema.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "plataforma/linux/textos/carpetas_usuario.h"

namespace vorlane::plataforma {

std::string texto_error(int codigo) {
  // strerror may share its buffer between threads; the GNU strerror_r returns the text, in `bufer` or not.
  char bufer[256];
  std::string mensaje = ::strerror_r(codigo, bufer, sizeof bufer);
  while (!mensaje.empty() && (mensaje.back() == '\n' || mensaje.back() == '\r')) mensaje.pop_back();
  return mensaje + " (os error " + std::to_string(codigo) + ")";
}

std::string texto_error(const std::error_code& ec) { return texto_error(ec.value()); }

int codigo_ultimo_error() { return errno; }

std::string ultimo_error() { return texto_error(errno); }

std::filesystem::path carpeta_temporal() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

std::optional<std::filesystem::path> carpeta_de_ejecucion() {
  const char* ruta = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe): read-only use
  if (ruta == nullptr || *ruta != '/') return std::nullopt;
  struct stat estado {};
  if (::lstat(ruta, &estado) != 0 || !S_ISDIR(estado.st_mode) || estado.st_uid != ::geteuid() ||
      (estado.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return std::nullopt;
  }
  return std::filesystem::path(ruta);
}

Resultado<std::filesystem::path> crear_carpeta_privada(const std::filesystem::path& dentro,
                                                       const std::string& prefijo) {
  // mkdtemp makes the folder with mode 0700, under a name no one else can have taken first.
  std::string plantilla = (dentro / (prefijo + "XXXXXX")).string();
  if (::mkdtemp(plantilla.data()) == nullptr) return fallo(ultimo_error());
  return std::filesystem::path(plantilla);
}

std::optional<std::filesystem::path> carpeta_personal() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> carpeta_descargas_del_escritorio() {
  const auto personal = carpeta_personal();
  if (!personal) return std::nullopt;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the desktop ignores it.
  std::filesystem::path configuracion = *personal / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') configuracion = xdg;
  std::ifstream archivo(configuracion / "user-dirs.dirs", std::ios::binary);
  if (!archivo) return std::nullopt;
  // The file is a few lines; anything past this is not a folder list.
  constexpr std::size_t kMaximo = std::size_t{64} * 1024;
  std::string texto(kMaximo, '\0');
  archivo.read(texto.data(), static_cast<std::streamsize>(texto.size()));
  texto.resize(static_cast<std::size_t>(archivo.gcount()));
  return leer_carpeta_de_usuario(texto, "DOWNLOAD", *personal);
}

std::filesystem::path ruta_de_texto(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string texto_de_ruta(const std::filesystem::path& ruta) { return ruta.string(); }

std::vector<std::string> argumentos_del_proceso(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

unsigned long id_proceso() { return static_cast<unsigned long>(::getpid()); }

Resultado<std::filesystem::path> ruta_ejecutable() {
  std::error_code ec;
  auto ruta = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fallo(texto_error(ec.value()));
  return ruta;
}

bool es_administrador() { return ::geteuid() == 0; }

// Both run on the process's first thread before any other thread exists, so setlocale races nothing.
// NOLINTBEGIN(concurrency-mt-unsafe)
void usar_idioma_del_entorno() { std::setlocale(LC_ALL, ""); }

void usar_idioma(const std::string& idioma) {
  // The character set comes with the messages, so that accented letters are not turned into "?".
  // When the system lacks the locale, both stay as they were.
  const char* juego = std::setlocale(LC_CTYPE, nullptr);
  const std::string anterior = juego != nullptr ? juego : "C";
  if (std::setlocale(LC_CTYPE, idioma.c_str()) == nullptr) return;
  if (std::setlocale(LC_MESSAGES, idioma.c_str()) == nullptr) std::setlocale(LC_CTYPE, anterior.c_str());
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace vorlane::plataforma
