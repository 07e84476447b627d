/*
 * Turns each drop on the window into one JSON object: the signal handler converts the selection to
 * URIs, gets a path or an error from them, and passes the result to the callback kept with the
 * signal connection.
 */
#include "ventana/soltar_archivos.h"

#include <string>
#include <vector>

#include "nucleo/texto.h"
#include "ventana/datos_gtk.h"
#include "ventana/puente.h"

namespace vorlane {

namespace {

using Entregar = std::function<void(const nlohmann::json&)>;

nlohmann::json lo_soltado(GtkSelectionData* datos) {
  std::vector<std::string> uris;
  // Null when the selection holds no URIs; archivo_soltado then gets an empty list.
  if (gchar** lista = gtk_selection_data_get_uris(datos)) {
    for (gchar** u = lista; *u != nullptr; ++u) uris.emplace_back(*u);
    g_strfreev(lista);
  }
  auto ruta = archivo_soltado(uris);
  if (!ruta) return {{"error", ruta.error()}};
  // Folders, device nodes and missing paths stop here; a symlink to a regular file passes.
  if (!g_file_test(ruta->c_str(), G_FILE_TEST_IS_REGULAR)) {
    gchar* nombre = g_path_get_basename(ruta->c_str());
    std::string texto = "«" + utf8_con_reemplazo(nombre) +
                        "» no es un archivo que se pueda abrir: suelta un " + "archivo de imagen.";
    g_free(nombre);
    return {{"error", texto}};
  }
  return {{"ruta", *ruta}};
}

void al_recibir(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* datos, guint, guint, gpointer p) {
  dato_de<Entregar>(p)(lo_soltado(datos));
}

}  // namespace

void recibir_archivos_soltados(GtkWidget* ventana, std::function<void(const nlohmann::json&)> entregar) {
  // The view takes no drop at all, so a drop anywhere on it reaches the window, its parent.
  GtkTargetEntry destino{const_cast<gchar*>("text/uri-list"), 0, 0};
  // With GTK_DEST_DEFAULT_ALL, GTK requests the data and finishes the drag itself, so al_recibir
  // only reads the selection.
  gtk_drag_dest_set(ventana, GTK_DEST_DEFAULT_ALL, &destino, 1, GDK_ACTION_COPY);
  conectar_con_dato(ventana, "drag-data-received", G_CALLBACK(al_recibir), std::move(entregar));
}

}  // namespace vorlane
