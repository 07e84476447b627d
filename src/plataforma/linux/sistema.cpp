#include "plataforma/sistema.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::optional<std::filesystem::path> carpeta_personal() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home);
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

}  // namespace vorlane::plataforma
