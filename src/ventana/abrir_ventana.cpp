#include "ventana/abrir_ventana.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

#include "ventana/identidad.h"
#include "ventana/notificacion.h"
#include "ventana/ventana.h"

namespace vorlane {

namespace {

[[noreturn]] void no_se_pudo_abrir(const std::string& descripcion) {
  std::fprintf(stderr, "no se pudo abrir Vorlane USB: %s\n", descripcion.c_str());
  // As on a normal close: commands may still run on worker threads, and static destructors run under
  // them by exit() could crash the process on the way out.
  std::fflush(nullptr);
  std::_Exit(1);
}

GtkWindow* buscar_ventana(GtkApplication* aplicacion) {
  for (GList* l = gtk_application_get_windows(aplicacion); l; l = l->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), kNombreVentana) == 0) return GTK_WINDOW(l->data);
  }
  return nullptr;
}

// A second start of the program reached this process: bring the window to the front. Its
// arguments and working folder are not used, and the page is not told.
void segunda_instancia(GtkApplication* aplicacion) {
  if (GtkWindow* ventana = buscar_ventana(aplicacion)) gtk_window_present(ventana);
}

void al_activar(GtkApplication* aplicacion, gpointer) {
  if (buscar_ventana(aplicacion)) {
    segunda_instancia(aplicacion);
    return;
  }
  auto ventana = crear_ventana_principal(aplicacion);
  if (!ventana) no_se_pudo_abrir(ventana.error());
}

}  // namespace

void abrir_ventana() {
  if (!gtk_init_check(nullptr, nullptr)) {
    no_se_pudo_abrir("no hay pantalla a la que conectarse (revisa DISPLAY o WAYLAND_DISPLAY)");
  }
  GtkApplication* aplicacion = gtk_application_new(VORLANE_ID, G_APPLICATION_DEFAULT_FLAGS);
  if (!aplicacion) no_se_pudo_abrir("el identificador de la aplicación no es válido: " VORLANE_ID);
  g_signal_connect(aplicacion, "activate", G_CALLBACK(al_activar), nullptr);
  // Clicking a notification of the window brings it to the front.
  GSimpleAction* presentar = g_simple_action_new(kAccionPresentar, nullptr);
  g_signal_connect(presentar, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer app) {
                     if (GtkWindow* ventana = buscar_ventana(GTK_APPLICATION(app)))
                       gtk_window_present(ventana);
                   }),
                   aplicacion);
  g_action_map_add_action(G_ACTION_MAP(aplicacion), G_ACTION(presentar));
  g_object_unref(presentar);

  // One window process per identifier and session: registering finds out whether one already runs.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(aplicacion), nullptr, &error)) {
    std::string descripcion = error ? error->message : "no se pudo registrar la aplicación";
    if (error) g_error_free(error);
    no_se_pudo_abrir(descripcion);
  }
  // The arguments are ignored; passing them on would only make the toolkit refuse unknown options.
  char* argumentos[] = {const_cast<char*>("vorlane-usb"), nullptr};
  // A second start activates the first process through the session bus and ends here with 0.
  const int codigo = g_application_run(G_APPLICATION(aplicacion), 1, argumentos);
  g_object_unref(aplicacion);
  if (codigo != 0) no_se_pudo_abrir("la aplicación terminó con el código " + std::to_string(codigo));
}

}  // namespace vorlane
