#include "plataforma/ventana.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace {

// Shows `linea` in a GTK error dialog and waits for it to be closed, so that a start from the
// desktop menu, where no one reads standard error, is not silent. GTK is loaded here, at run time and
// only on this path: the program itself does not link it, since the helper runs as root. Without GTK
// or without a usable display nothing is shown.
void mostrar_dialogo_error(const std::string& linea) {
  const char* x11 = std::getenv("DISPLAY");              // NOLINT(concurrency-mt-unsafe): no thread yet
  const char* wayland = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe): no thread yet
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (gtk == nullptr) return;
  using IniciarGtk = int (*)(int*, char***);
  using NuevoDialogo = void* (*)(void*, int, int, int, const char*, ...);
  using PonerTitulo = void (*)(void*, const char*);
  using EjecutarDialogo = int (*)(void*);
  using DestruirWidget = void (*)(void*);
  auto* iniciar = reinterpret_cast<IniciarGtk>(::dlsym(gtk, "gtk_init_check"));
  auto* nuevo = reinterpret_cast<NuevoDialogo>(::dlsym(gtk, "gtk_message_dialog_new"));
  auto* titulo = reinterpret_cast<PonerTitulo>(::dlsym(gtk, "gtk_window_set_title"));
  auto* ejecutar = reinterpret_cast<EjecutarDialogo>(::dlsym(gtk, "gtk_dialog_run"));
  auto* destruir = reinterpret_cast<DestruirWidget>(::dlsym(gtk, "gtk_widget_destroy"));
  if (iniciar == nullptr || nuevo == nullptr || titulo == nullptr || ejecutar == nullptr ||
      destruir == nullptr)
    return;
  if (iniciar(nullptr, nullptr) == 0) return;
  constexpr int kMensajeError = 3;  // GTK_MESSAGE_ERROR
  constexpr int kBotonCerrar = 2;   // GTK_BUTTONS_CLOSE
  void* dialogo = nuevo(nullptr, 0, kMensajeError, kBotonCerrar, "%s", linea.c_str());
  if (dialogo == nullptr) return;
  titulo(dialogo, "Vorlane USB");
  ejecutar(dialogo);
  destruir(dialogo);
}

[[noreturn]] void no_se_pudo_abrir(const std::string& descripcion) {
  const std::string linea = "no se pudo abrir Vorlane USB: " + descripcion;
  std::fprintf(stderr, "%s\n", linea.c_str());
  std::fflush(stderr);
  mostrar_dialogo_error(linea);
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
