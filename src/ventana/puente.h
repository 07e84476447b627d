#pragma once
// The bridge between the page and the native side of the window, without any toolkit: which
// addresses the web view may show or open, the headers the page is served with, and the messages the
// page-side script sends and receives. The window (ventana.cpp) only carries what these decide.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "nucleo/resultado.h"

namespace vorlane {

// The page is served from this private scheme, under one host, and nothing else is ever shown.
inline constexpr char kEsquemaPagina[] = "vorlane";
inline constexpr char kPaginaInicial[] = "vorlane://app/index.html";
// Name of the script message channel that the page-side interface posts to.
inline constexpr char kCanalPuente[] = "vorlane";
// The window's own title, shown whenever the page gives none.
inline constexpr char kTituloVentana[] = "Vorlane USB";

// The window's title for the page's title: the page's own (a run puts its percentage there), or the
// window's when the page has none yet or only blanks.
std::string titulo_de_ventana(std::string_view titulo_pagina);

// Whether the web view may go to `uri`: only pages of the page's own origin ("vorlane://app/...").
bool navegacion_permitida(std::string_view uri);

// Whether the page may have `url` opened in the default browser: only addresses beginning with the
// eight characters "https://", byte for byte.
bool direccion_abrible(std::string_view url);

// Value of the Content-Security-Policy header sent with every page file: nothing outside the page's
// own files, data: images, inline styles, and no connection but the private scheme.
std::string politica_contenido();

// MIME type for a page file, by its extension (any case); unknown extensions are served as bytes.
std::string_view tipo_mime(std::string_view ruta);

// One call of the page-side interface, as decoded from the message it posts.
struct PedidoInvocar {
  std::string comando;
  nlohmann::json argumentos;  // always an object
};
struct FiltroArchivos {
  std::string nombre;
  std::vector<std::string> extensiones;  // without the dot: "iso"
};
struct PedidoAbrirArchivo {
  std::string titulo;
  std::vector<FiltroArchivos> filtros;  // never empty
};
struct PedidoPreguntar {
  std::string mensaje;
  std::string titulo;
  std::string aceptar;
  std::string cancelar;
};
struct PedidoAbrirDireccion {
  std::string url;
};
// A desktop notification with the end of a run, shown only while the window is not the active one.
struct PedidoNotificar {
  std::string texto;  // already made plain by texto_de_notificacion
};
using Pedido =
    std::variant<PedidoInvocar, PedidoAbrirArchivo, PedidoPreguntar, PedidoAbrirDireccion, PedidoNotificar>;

// Longest notification text, in characters; a longer one is cut and ends in "…".
inline constexpr std::size_t kLargoNotificacion = 240;

// The page's text as a notification shows it: valid UTF-8, every control character (line breaks
// included) a blank, runs of blanks one blank, no angle brackets (notification servers may read
// markup in the body; they become ‹ ›), at most kLargoNotificacion characters. Fails when nothing
// is left.
Resultado<std::string> texto_de_notificacion(std::string_view texto);

// Name of the event that tells the page about a file dropped on the window: {"ruta": path} for an
// accepted one, {"error": sentence} for anything else.
inline constexpr char kEventoArchivoSoltado[] = "archivo_soltado";

// Extensions of the files a drop may choose, any case: the file dialog's images and compressed images.
inline constexpr std::string_view kExtensionesSoltables[] = {"iso", "img", "xz", "gz", "bz2", "zst", "zip"};

// The advice that ends a refused drop's sentence.
inline constexpr char kComoSoltar[] =
    "suelta un archivo .iso o .img, o una imagen comprimida (.xz, .gz, .bz2, .zst o .zip).";

// What a drop chooses, given its text/uri-list split into URIs: the local path of exactly one file://
// URI (no host, or "localhost") whose name ends in one of kExtensionesSoltables. Anything else fails
// with the sentence the page shows. Whether the path names a regular file is the caller's to check.
// (Linux: the URIs of GTK's drop; built there only.)
Resultado<std::string> archivo_soltado(const std::vector<std::string>& uris);

// The part of archivo_soltado that comes after the URI: `ruta`, a local path whose file name follows
// the last of `separadores`, is taken when it is UTF-8 and its name ends in one of
// kExtensionesSoltables; otherwise the same sentences.
Resultado<std::string> ruta_soltada(std::string ruta, std::string_view separadores = "/");

// Decodes one message of the page-side script (a JSON object with `tipo` and that call's fields).
// Options the page leaves out take the setup's own values: the "Imagen ISO" filter, the title
// "Borrar el pendrive" and the buttons "Borrar y preparar" / "Cancelar". A malformed message fails
// with a Spanish text, which becomes the page's rejection.
Resultado<Pedido> decodificar_pedido(std::string_view mensaje);

// The reply text for one call: {"valor": ...} on success, {"error": "..."} on failure; the page-side
// script turns it into the resolved or rejected promise.
std::string respuesta_para_pagina(const Resultado<nlohmann::ordered_json>& respuesta);

// Script that hands one event to the page's listeners of `evento`, in the page's own world.
std::string guion_evento(std::string_view evento, const nlohmann::json& datos);

// ---- The same bridge over WebView2 (the Windows window) ----
//
// WebView2 serves no private scheme without registering one, so on Windows the page lives under a host
// name that can never resolve (the reserved .invalid domain), and the window answers every request for
// it from the stored page files (WebResourceRequested); nothing of it reaches the network.
inline constexpr char kOrigenPaginaWindows[] = "https://vorlane-usb.invalid/";
inline constexpr char kPaginaInicialWindows[] = "https://vorlane-usb.invalid/index.html";

// Whether the Windows web view may go to `uri`: only pages of kOrigenPaginaWindows.
bool navegacion_permitida_windows(std::string_view uri);

// The content security policy on Windows: as politica_contenido(), but with no connection at all,
// since the page's channel there (chrome.webview.postMessage) is not one.
std::string politica_contenido_windows();

// The answer to one request of the Windows web view.
struct RespuestaRecurso {
  int estado = 404;         // 200 or 404
  std::string_view razon;   // "OK" or "Not Found"
  std::string cabeceras;    // "Name: value" lines, each ending in CR LF
  std::string_view cuerpo;  // the stored file's bytes; empty for 404
};

// What the Windows window serves for `uri`: the stored page file at its path under
// kOrigenPaginaWindows (query and fragment left out), with its content type, the policy of
// politica_contenido_windows() and no caching; 404 with no body for anything else.
RespuestaRecurso servir_recurso_windows(std::string_view uri);

// WebView2's channel gives no replies, so the page-side interface numbers its calls there: each call is
// its usual message with "id" added, a whole number. The number of a call, when the message is a JSON
// object with such an id.
std::optional<std::uint64_t> numero_de_llamada(std::string_view mensaje);

// The message that answers call `id` (PostWebMessageAsJson): {"id": id, "respuesta": text}, the text
// being respuesta_para_pagina's.
std::string respuesta_numerada(std::uint64_t id, const Resultado<nlohmann::ordered_json>& respuesta);

// The message that hands one event to the page's listeners over the same channel:
// {"evento": name, "datos": payload}.
std::string mensaje_evento(std::string_view evento, const nlohmann::json& datos);

}  // namespace vorlane
