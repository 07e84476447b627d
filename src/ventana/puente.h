#pragma once
// The bridge between the page and the native side of the window, without any toolkit: which
// addresses the web view may show or open, the headers the page is served with, and the messages the
// page-side script sends and receives. The window (ventana.cpp) only carries what these decide.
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
using Pedido = std::variant<PedidoInvocar, PedidoAbrirArchivo, PedidoPreguntar, PedidoAbrirDireccion>;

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
