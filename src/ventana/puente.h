#pragma once
// The bridge between the page and the native side of the window, without any toolkit: which
// addresses the web view may show or open, the headers the page is served with, and the messages the
// page-side script sends and receives. The window (ventana.cpp) only carries what these decide.
#include <cstddef>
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

// What a drop chooses, given its text/uri-list split into URIs: the local path of exactly one file://
// URI (no host, or "localhost") whose name ends in one of kExtensionesSoltables. Anything else fails
// with the sentence the page shows. Whether the path names a regular file is the caller's to check.
Resultado<std::string> archivo_soltado(const std::vector<std::string>& uris);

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

}  // namespace vorlane
