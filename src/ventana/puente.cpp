/*
 * Turns the page's JSON messages into typed requests, turns results and events back into text,
 * decides which addresses may be shown or opened, and answers the Windows web view's requests for
 * page files. A message is parsed once for its call number, where the channel needs one, and again
 * to pick a decoder by `tipo`; the decoders share the text helpers and report bad fields as a
 * failed Resultado. Replies are built by respuesta_para_pagina, and the numbered channel wraps
 * that same text. The functions keep no state between calls.
 */
#include "ventana/puente.h"

#include <algorithm>

#include "nucleo/texto.h"
#include "ventana/recursos_pagina.h"

namespace vorlane {

namespace {

using nlohmann::json;

constexpr std::string_view kOrigenPagina = "vorlane://app/";

// Outside text becomes a JSON or script literal; invalid UTF-8 must not stop the answer.
std::string como_json(const json& valor, bool solo_ascii) {
  return valor.dump(-1, ' ', solo_ascii, json::error_handler_t::replace);
}

// An optional text field: absent or null gives `por_omision`; any other type is an error.
Resultado<std::string> texto_opcional(const json& pedido, const char* clave, std::string por_omision) {
  auto it = pedido.find(clave);
  if (it == pedido.end() || it->is_null()) return por_omision;
  if (!it->is_string()) return fallo(std::string("El dato «") + clave + "» debe ser un texto");
  return it->get<std::string>();
}

// Unlike texto_opcional, null or another type counts as missing here; an empty text passes.
Resultado<std::string> texto_requerido(const json& pedido, const char* clave) {
  auto it = pedido.find(clave);
  if (it == pedido.end() || !it->is_string()) return fallo(std::string("Falta el texto «") + clave + "»");
  return it->get<std::string>();
}

// Absent, null and an empty array give the default filter, while one bad entry rejects the whole
// list; so a successful result has at least one filter, each with at least one extension.
Resultado<std::vector<FiltroArchivos>> leer_filtros(const json& pedido) {
  auto it = pedido.find("filtros");
  if (it == pedido.end() || it->is_null() || (it->is_array() && it->empty())) {
    return std::vector<FiltroArchivos>{{"Imagen ISO", {"iso", "ISO", "img", "IMG"}}};
  }
  const Fallo malo = fallo("Los filtros del diálogo no son válidos");
  if (!it->is_array()) return malo;
  std::vector<FiltroArchivos> filtros;
  for (const json& f : *it) {
    // The entry is const, and operator[] on a const json with a missing key is undefined
    // behaviour, so contains has to be tested before each read.
    if (!f.is_object() || !f.contains("nombre") || !f["nombre"].is_string() || !f.contains("extensiones") ||
        !f["extensiones"].is_array()) {
      return malo;
    }
    FiltroArchivos filtro{f["nombre"].get<std::string>(), {}};
    for (const json& e : f["extensiones"]) {
      if (!e.is_string() || e.get_ref<const std::string&>().empty()) return malo;
      filtro.extensiones.push_back(e.get<std::string>());
    }
    if (filtro.extensiones.empty()) return malo;
    filtros.push_back(std::move(filtro));
  }
  return filtros;
}

Resultado<Pedido> decodificar_invocar(const json& pedido) {
  auto comando = texto_requerido(pedido, "comando");
  if (!comando) return fallo(comando.error());
  // Absent or null arguments stay this empty object, so commands can count on an object.
  json argumentos = json::object();
  if (auto it = pedido.find("argumentos"); it != pedido.end() && !it->is_null()) {
    if (!it->is_object()) return fallo("Los argumentos de " + *comando + " deben ser un objeto");
    argumentos = *it;
  }
  return PedidoInvocar{std::move(*comando), std::move(argumentos)};
}

Resultado<Pedido> decodificar_abrir_archivo(const json& pedido) {
  auto titulo = texto_opcional(pedido, "titulo", "Elige un archivo");
  if (!titulo) return fallo(titulo.error());
  auto filtros = leer_filtros(pedido);
  if (!filtros) return fallo(filtros.error());
  return PedidoAbrirArchivo{std::move(*titulo), std::move(*filtros)};
}

Resultado<Pedido> decodificar_preguntar(const json& pedido) {
  auto mensaje = texto_requerido(pedido, "mensaje");
  if (!mensaje) return fallo(mensaje.error());
  auto titulo = texto_opcional(pedido, "titulo", "Borrar el pendrive");
  auto aceptar = texto_opcional(pedido, "aceptar", "Borrar y preparar");
  auto cancelar = texto_opcional(pedido, "cancelar", "Cancelar");
  // This must come before the dereferences below. When several are wrong, the first in this order
  // gives the error.
  for (const auto* r : {&titulo, &aceptar, &cancelar}) {
    if (!*r) return fallo(r->error());
  }
  return PedidoPreguntar{std::move(*mensaje), std::move(*titulo), std::move(*aceptar), std::move(*cancelar)};
}

Resultado<Pedido> decodificar_abrir_direccion(const json& pedido) {
  auto url = texto_requerido(pedido, "url");
  if (!url) return fallo(url.error());
  return PedidoAbrirDireccion{std::move(*url)};
}

Resultado<Pedido> decodificar_notificar(const json& pedido) {
  auto texto = texto_requerido(pedido, "texto");
  if (!texto) return fallo(texto.error());
  // Flattened while decoding, so a text of nothing but blanks fails the call here and never
  // reaches the window.
  auto plano = texto_de_notificacion(*texto);
  if (!plano) return fallo(plano.error());
  return PedidoNotificar{std::move(*plano)};
}

// The file name at the end of a path, for the page's sentences.
std::string nombre_en_ruta(std::string_view ruta, std::string_view separadores) {
  // Without a separator the whole path is the name; a path that ends in one gives an empty name,
  // which ruta_soltada refuses.
  const auto barra = ruta.find_last_of(separadores);
  return std::string(barra == std::string_view::npos ? ruta : ruta.substr(barra + 1));
}

bool extension_soltable(std::string_view nombre) {
  // The last dot decides: "disco.iso.xz" is judged by "xz". A name such as ".iso", with its only
  // dot in front, has no extension, and "disco." has an empty one that matches nothing.
  const auto punto = nombre.find_last_of('.');
  if (punto == std::string_view::npos || punto == 0) return false;
  const std::string_view extension = nombre.substr(punto + 1);
  return std::ranges::any_of(kExtensionesSoltables, [extension](std::string_view e) {
    return iguales_sin_mayusculas(e, extension);
  });
}

}  // namespace

Resultado<std::string> texto_de_notificacion(std::string_view texto) {
  // The loop below takes each character's length from its first byte and looks at the second byte
  // after 0xC2, which holds only for valid UTF-8, so the text is repaired first.
  const std::string valido = utf8_con_reemplazo(texto);
  std::string plano;
  std::size_t caracteres = 0;
  bool cortado = false;
  // Adds one whole character. Blanks at the start or after another blank are dropped before the
  // limit is looked at, so they use up none of it.
  const auto poner = [&](std::string_view pieza) {
    if (pieza == " " && (plano.empty() || plano.back() == ' ')) return;
    // The count is of characters, not bytes. The 240th still goes in; the next one sets `cortado`,
    // which also ends the loop.
    if (caracteres == kLargoNotificacion) {
      cortado = true;
      return;
    }
    plano += pieza;
    ++caracteres;
  };
  for (std::size_t i = 0; i < valido.size() && !cortado;) {
    const auto byte = static_cast<unsigned char>(valido[i]);
    std::size_t largo = 1;
    // The first byte tells the length: "a" (61) is one byte, "ñ" (C3 B1) two, "…" (E2 80 A6)
    // three.
    if (byte >= 0xF0) {
      largo = 4;
    } else if (byte >= 0xE0) {
      largo = 3;
    } else if (byte >= 0xC0) {
      largo = 2;
    }
    const std::string_view caracter = std::string_view(valido).substr(i, largo);
    i += largo;
    // C0 and C1 controls, DEL, and the line and paragraph separators.
    const bool control = byte < 0x20 || byte == 0x7F ||
                         (byte == 0xC2 && static_cast<unsigned char>(caracter[1]) < 0xA0) ||
                         caracter == "\u2028" || caracter == "\u2029";
    // C1 controls are C2 80 to C2 9F, so the 0xA0 bound above leaves the no-break space, C2 A0, as
    // an ordinary character.
    if (control) {
      poner(" ");
    } else if (caracter == "<") {
      poner("‹");
    } else if (caracter == ">") {
      poner("›");
    } else {
      poner(caracter);
    }
  }
  if (cortado) {
    // Room for the ellipsis: the last character goes, and a blank before it too.
    std::size_t fin = plano.size();
    // Steps back over continuation bytes (10xxxxxx) to the first byte, so a final "ñ" loses both
    // its bytes and no broken character stays. A cut text holds 240 characters, so `fin` starts
    // above zero; 239 and the ellipsis keep to the limit.
    do {
      --fin;
    } while (fin > 0 && (static_cast<unsigned char>(plano[fin]) & 0xC0) == 0x80);
    plano.resize(fin);
    while (!plano.empty() && plano.back() == ' ') plano.pop_back();
    plano += "…";
  }
  while (!plano.empty() && plano.back() == ' ') plano.pop_back();
  // A lone "…" counts as no text, even when the page sent exactly that.
  if (plano.empty() || plano == "…") return fallo("La notificación no tiene texto");
  return plano;
}

Resultado<std::string> ruta_soltada(std::string ruta, std::string_view separadores) {
  // The page takes UTF-8 text only; a path in another encoding could not come back to the commands.
  if (!utf8_valido(ruta)) {
    return fallo("El nombre de «" + utf8_con_reemplazo(nombre_en_ruta(ruta, separadores)) +
                 "» tiene caracteres que no se pueden leer: cámbiale el nombre y suéltalo de nuevo.");
  }
  const std::string nombre = nombre_en_ruta(ruta, separadores);
  // An empty name comes from a path that ends in a separator.
  if (nombre.empty() || !extension_soltable(nombre)) {
    return fallo("«" + utf8_con_reemplazo(nombre) + "» no es una imagen que se pueda grabar: " + kComoSoltar);
  }
  return ruta;
}

bool navegacion_permitida(std::string_view uri) { return empieza_con(uri, kOrigenPagina); }

std::string titulo_de_ventana(std::string_view titulo_pagina) {
  if (titulo_pagina.find_first_not_of(" \t\n\r") == std::string_view::npos) return kTituloVentana;
  return std::string(titulo_pagina);
}

bool direccion_abrible(std::string_view url) { return empieza_con(url, "https://"); }

std::string politica_contenido() {
  return std::string(
             "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ") +
         kEsquemaPagina + ":";
}

std::string_view tipo_mime(std::string_view ruta) {
  struct Tipo {
    std::string_view extension, mime;
  };
  static constexpr Tipo kTipos[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},  {".svg", "image/svg+xml"},  {".json", "application/json"},
  };
  for (const Tipo& t : kTipos) {
    // The size test comes first because the subtraction is unsigned: for "a.js" against ".html", 4
    // - 5 would wrap and substr would throw.
    if (ruta.size() >= t.extension.size() &&
        iguales_sin_mayusculas(ruta.substr(ruta.size() - t.extension.size()), t.extension)) {
      return t.mime;
    }
  }
  return "application/octet-stream";
}

Resultado<Pedido> decodificar_pedido(std::string_view mensaje) {
  // With exceptions off, text that is not JSON gives a discarded value, which is no object, so the
  // next check covers it too.
  const json pedido = json::parse(mensaje, nullptr, /*allow_exceptions=*/false);
  if (!pedido.is_object() || !pedido.contains("tipo") || !pedido["tipo"].is_string()) {
    return fallo("La página envió un pedido que no se entiende");
  }
  // A reference into `pedido`, valid as long as that lives. The names are compared exactly, case
  // included.
  const std::string& tipo = pedido["tipo"].get_ref<const std::string&>();
  if (tipo == "invocar") return decodificar_invocar(pedido);
  if (tipo == "abrirArchivo") return decodificar_abrir_archivo(pedido);
  if (tipo == "preguntar") return decodificar_preguntar(pedido);
  if (tipo == "abrirDireccion") return decodificar_abrir_direccion(pedido);
  if (tipo == "notificar") return decodificar_notificar(pedido);
  return fallo("Pedido desconocido: " + tipo);
}

std::string respuesta_para_pagina(const Resultado<nlohmann::ordered_json>& respuesta) {
  // Keeps the keys in the order the command built them.
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  // Just one of the two keys is present, and that is how the page tells them apart; `valor` may
  // itself be null.
  if (respuesta) {
    r["valor"] = *respuesta;
  } else {
    r["error"] = respuesta.error();
  }
  return r.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string guion_evento(std::string_view evento, const json& datos) {
  // ASCII-only literals: no raw line separators or other bytes that a script literal may not hold.
  return "window.vorlane._entregar(" + como_json(json(std::string(evento)), true) + ", " +
         como_json(datos, true) + ");";
}

bool navegacion_permitida_windows(std::string_view uri) { return empieza_con(uri, kOrigenPaginaWindows); }

std::string politica_contenido_windows() {
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'none'";
}

RespuestaRecurso servir_recurso_windows(std::string_view uri) {
  // Starts as the complete 404 answer, so the early returns need to fill in nothing.
  RespuestaRecurso respuesta{404, "Not Found", "", {}};
  if (!navegacion_permitida_windows(uri)) return respuesta;
  std::string_view ruta = uri.substr(std::string_view(kOrigenPaginaWindows).size() - 1);
  ruta = ruta.substr(0, ruta.find_first_of("?#"));
  const RecursoPagina* recurso = buscar_recurso_pagina(ruta);
  if (recurso == nullptr) return respuesta;
  respuesta.estado = 200;
  respuesta.razon = "OK";
  respuesta.cabeceras = "Content-Type: " + std::string(tipo_mime(recurso->ruta)) +
                        "\r\nContent-Security-Policy: " + politica_contenido_windows() +
                        "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  // `cuerpo` is a view, so the stored bytes must outlive the answer.
  respuesta.cuerpo = recurso->datos;
  return respuesta;
}

// Apart from decodificar_pedido, so that a message with a good id and bad fields can still be
// answered by number. An id of -1, 1.5 or "7" gives no number.
std::optional<std::uint64_t> numero_de_llamada(std::string_view mensaje) {
  const json pedido = json::parse(mensaje, nullptr, /*allow_exceptions=*/false);
  if (!pedido.is_object()) return std::nullopt;
  const auto id = pedido.find("id");
  if (id == pedido.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

std::string respuesta_numerada(std::uint64_t id, const Resultado<nlohmann::ordered_json>& respuesta) {
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["id"] = id;
  // The reply goes in as text, not as an object: call 7 answered with true gives
  // {"id":7,"respuesta":"{\"valor\":true}"}, so the page has to parse `respuesta` again.
  r["respuesta"] = respuesta_para_pagina(respuesta);
  return r.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string mensaje_evento(std::string_view evento, const json& datos) {
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  m["evento"] = std::string(evento);
  // Unlike `respuesta` above, the payload is nested as JSON, and there is no "id".
  m["datos"] = datos;
  return m.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace vorlane
