#include "ventana/puente.h"

#include "nucleo/texto.h"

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

Resultado<std::string> texto_requerido(const json& pedido, const char* clave) {
  auto it = pedido.find(clave);
  if (it == pedido.end() || !it->is_string()) return fallo(std::string("Falta el texto «") + clave + "»");
  return it->get<std::string>();
}

Resultado<std::vector<FiltroArchivos>> leer_filtros(const json& pedido) {
  auto it = pedido.find("filtros");
  if (it == pedido.end() || it->is_null() || (it->is_array() && it->empty())) {
    return std::vector<FiltroArchivos>{{"Imagen ISO", {"iso", "ISO", "img", "IMG"}}};
  }
  const Fallo malo = fallo("Los filtros del diálogo no son válidos");
  if (!it->is_array()) return malo;
  std::vector<FiltroArchivos> filtros;
  for (const json& f : *it) {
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

}  // namespace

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
    if (ruta.size() >= t.extension.size() &&
        iguales_sin_mayusculas(ruta.substr(ruta.size() - t.extension.size()), t.extension)) {
      return t.mime;
    }
  }
  return "application/octet-stream";
}

Resultado<Pedido> decodificar_pedido(std::string_view mensaje) {
  const json pedido = json::parse(mensaje, nullptr, /*allow_exceptions=*/false);
  if (!pedido.is_object() || !pedido.contains("tipo") || !pedido["tipo"].is_string()) {
    return fallo("La página envió un pedido que no se entiende");
  }
  const std::string& tipo = pedido["tipo"].get_ref<const std::string&>();
  if (tipo == "invocar") return decodificar_invocar(pedido);
  if (tipo == "abrirArchivo") return decodificar_abrir_archivo(pedido);
  if (tipo == "preguntar") return decodificar_preguntar(pedido);
  if (tipo == "abrirDireccion") return decodificar_abrir_direccion(pedido);
  return fallo("Pedido desconocido: " + tipo);
}

std::string respuesta_para_pagina(const Resultado<nlohmann::ordered_json>& respuesta) {
  // Keeps the keys in the order the command built them.
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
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

}  // namespace vorlane
