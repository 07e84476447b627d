#include "ventana/dialogos.h"

#include <memory>
#include <string>

#include "ventana/datos_gtk.h"

namespace vorlane {

namespace {

// The folder of the last file chosen while the window is open; the next file dialog opens there. Only
// touched on GTK's thread, where every dialog is shown and answered.
std::string& ultima_carpeta() {
  static std::string carpeta;
  return carpeta;
}

// The answer travels with the dialog until its "response" signal, then the dialog goes away.
struct DialogoPendiente {
  Responder responder;
};

void al_responder_archivo(GtkNativeDialog* dialogo, gint respuesta, gpointer datos) {
  const auto pendiente = recuperar_dato<DialogoPendiente>(datos);
  RespuestaJson elegido = nullptr;
  if (respuesta == GTK_RESPONSE_ACCEPT) {
    if (char* ruta = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialogo))) {
      elegido = ruta;
      gchar* carpeta = g_path_get_dirname(ruta);
      ultima_carpeta() = carpeta;
      g_free(carpeta);
      g_free(ruta);
    }
  }
  g_object_unref(dialogo);
  pendiente->responder(std::move(elegido));
}

void al_responder_pregunta(GtkDialog* dialogo, gint respuesta, gpointer datos) {
  const auto pendiente = recuperar_dato<DialogoPendiente>(datos);
  gtk_widget_destroy(GTK_WIDGET(dialogo));
  pendiente->responder(RespuestaJson(respuesta == GTK_RESPONSE_ACCEPT));
}

}  // namespace

void elegir_archivo(GtkWindow* ventana, const PedidoAbrirArchivo& pedido, Responder responder) {
  GtkFileChooserNative* dialogo = gtk_file_chooser_native_new(
      pedido.titulo.c_str(), ventana, GTK_FILE_CHOOSER_ACTION_OPEN, "Abrir", "Cancelar");
  GtkFileChooser* selector = GTK_FILE_CHOOSER(dialogo);
  gtk_file_chooser_set_select_multiple(selector, FALSE);
  gtk_file_chooser_set_local_only(selector, TRUE);
  if (!ultima_carpeta().empty()) gtk_file_chooser_set_current_folder(selector, ultima_carpeta().c_str());
  for (const FiltroArchivos& f : pedido.filtros) {
    GtkFileFilter* filtro = gtk_file_filter_new();
    gtk_file_filter_set_name(filtro, f.nombre.c_str());
    for (const std::string& extension : f.extensiones) {
      gtk_file_filter_add_pattern(filtro, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(selector, filtro);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialogo), TRUE);
  g_signal_connect(dialogo, "response", G_CALLBACK(al_responder_archivo),
                   dato_gtk(DialogoPendiente{std::move(responder)}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogo));
}

void preguntar(GtkWindow* ventana, const PedidoPreguntar& pedido, Responder responder) {
  GtkWidget* dialogo =
      gtk_message_dialog_new(ventana, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", pedido.mensaje.c_str());
  gtk_window_set_title(GTK_WINDOW(dialogo), pedido.titulo.c_str());
  // Labels come from the page: no mnemonics, so an underscore shows as it is.
  GtkWidget* cancelar = gtk_dialog_add_button(GTK_DIALOG(dialogo), "", GTK_RESPONSE_CANCEL);
  gtk_button_set_use_underline(GTK_BUTTON(cancelar), FALSE);
  gtk_button_set_label(GTK_BUTTON(cancelar), pedido.cancelar.c_str());
  GtkWidget* aceptar = gtk_dialog_add_button(GTK_DIALOG(dialogo), "", GTK_RESPONSE_ACCEPT);
  gtk_button_set_use_underline(GTK_BUTTON(aceptar), FALSE);
  gtk_button_set_label(GTK_BUTTON(aceptar), pedido.aceptar.c_str());
  // Erasing a pendrive is never what a stray Enter does.
  gtk_dialog_set_default_response(GTK_DIALOG(dialogo), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialogo, "response", G_CALLBACK(al_responder_pregunta),
                   dato_gtk(DialogoPendiente{std::move(responder)}));
  gtk_window_present(GTK_WINDOW(dialogo));
}

Resultado<RespuestaJson> abrir_direccion(GtkWindow* ventana, const std::string& url) {
  if (!direccion_abrible(url)) return fallo("Solo se abren direcciones https");
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(ventana, url.c_str(), GDK_CURRENT_TIME, &error)) {
    std::string texto = std::string("No se pudo abrir la dirección: ") + error->message;
    g_error_free(error);
    return fallo(std::move(texto));
  }
  return RespuestaJson(nullptr);
}

}  // namespace vorlane
