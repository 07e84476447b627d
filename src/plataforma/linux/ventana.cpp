#include "plataforma/ventana.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace {

[[noreturn]] void no_se_pudo_abrir(const std::string& descripcion) {
  std::fprintf(stderr, "no se pudo abrir Vorlane USB: %s\n", descripcion.c_str());
  std::exit(1);  // NOLINT(concurrency-mt-unsafe): the window role has started no thread yet
}

}  // namespace

void cargar_ventana() {
  auto ejecutable = plataforma::ruta_ejecutable();
  if (!ejecutable) no_se_pudo_abrir(ejecutable.error());
  const auto carpeta = ejecutable->parent_path();
  // Beside the program in the build folder; under lib/vorlane-usb once installed.
  const std::filesystem::path candidatos[] = {
      carpeta / "vorlane-usb-ventana.so",
      carpeta.parent_path() / "lib" / "vorlane-usb" / "vorlane-usb-ventana.so"};
  std::string error = "no se encontró vorlane-usb-ventana.so";
  for (const auto& ruta : candidatos) {
    std::error_code ec;
    if (!std::filesystem::exists(ruta, ec)) continue;
    // Never closed: the window's worker threads may still run module code when the window closes.
    void* modulo = ::dlopen(ruta.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (modulo == nullptr) {
      error = ::dlerror();
      break;
    }
    auto* abrir = reinterpret_cast<void (*)()>(::dlsym(modulo, kSimboloVentana));
    if (abrir == nullptr) no_se_pudo_abrir(::dlerror());
    abrir();
    return;
  }
  no_se_pudo_abrir(error);
}

}  // namespace vorlane::plataforma
