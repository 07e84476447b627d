#pragma once
// Files dropped on the window. The window itself is the drop site, never the web view (whose own drop
// would show the file in place of the page): it takes a text/uri-list only, reads it with
// archivo_soltado (ventana/puente.h) and hands the page the path of the one image file dropped, or the
// sentence that says why nothing was chosen.
#include <functional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace vorlane {

// `entregar` gets {"ruta": path} or {"error": sentence}, on the GTK thread, once per drop.
void recibir_archivos_soltados(GtkWidget* ventana, std::function<void(const nlohmann::json&)> entregar);

}  // namespace vorlane
