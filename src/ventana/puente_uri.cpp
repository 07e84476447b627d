// The drop's URIs on Linux, read with GLib (the rest of the bridge needs no library but the core's).
#include <glib.h>

#include <string>
#include <utility>
#include <vector>

#include "nucleo/texto.h"
#include "ventana/puente.h"

namespace vorlane {

Resultado<std::string> archivo_soltado(const std::vector<std::string>& uris) {
  if (uris.empty()) return fallo(std::string("No se soltó ningún archivo: ") + kComoSoltar);
  // Several files are refused outright rather than taking the first.
  if (uris.size() > 1) {
    return fallo("Se soltaron " + std::to_string(uris.size()) +
                 " elementos: suelta un solo archivo de imagen para grabarlo.");
  }
  const std::string& uri = uris.front();
  if (!empieza_con(uri, "file://")) {
    return fallo("Solo se puede soltar un archivo guardado en este computador, no un enlace ni un texto.");
  }
  gchar* host = nullptr;
  GError* error = nullptr;
  gchar* crudo = g_filename_from_uri(uri.c_str(), &host, &error);
  // Worked out before `host` is freed on the next line.
  const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
  g_free(host);
  if (error != nullptr) g_error_free(error);
  if (crudo == nullptr) {
    return fallo(
        "No se entiende la dirección de lo que se soltó: suelta un archivo guardado en este computador.");
  }
  // The path is already allocated here, so this way out has to free it too.
  if (!local) {
    g_free(crudo);
    return fallo("Solo se puede soltar un archivo guardado en este computador, no uno de otro equipo.");
  }
  std::string ruta = crudo;
  g_free(crudo);
  // The decoded path may hold bytes that are not UTF-8; ruta_soltada checks that and the
  // extension.
  return ruta_soltada(std::move(ruta));
}

}  // namespace vorlane
