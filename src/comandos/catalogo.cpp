#include "comandos/catalogo.h"

#include "comandos/sitio.h"
#include "nucleo/texto.h"
#include "servicios/agente.h"

namespace vorlane {

namespace {

constexpr std::uint64_t kLimiteCuerpo = std::uint64_t{10} * 1024 * 1024;
constexpr int kProfundidadMaxima = 127;

struct DemasiadoProfundo {};

// Line and column (1-based, in bytes) of the first bracket that opens a level beyond the limit.
std::pair<std::size_t, std::size_t> posicion_exceso(std::string_view texto) {
  std::size_t linea = 1, columna = 0;
  int profundidad = 0;
  bool en_cadena = false, escape = false;
  for (char c : texto) {
    ++columna;
    if (c == '\n') {
      ++linea;
      columna = 0;
    }
    if (en_cadena) {
      if (escape)
        escape = false;
      else if (c == '\\')
        escape = true;
      else if (c == '"')
        en_cadena = false;
    } else if (c == '"') {
      en_cadena = true;
    } else if (c == '[' || c == '{') {
      if (++profundidad > kProfundidadMaxima) return {linea, columna};
    } else if (c == ']' || c == '}') {
      --profundidad;
    }
  }
  return {linea, columna};
}

}  // namespace

const std::string& direccion_catalogo() {
  static const std::string direccion = std::string("https://") + VORLANE_SITIO + "/api/usb/catalogo";
  return direccion;
}

Resultado<nlohmann::json> leer_catalogo(const std::string& texto) {
  // The reader keeps no depth limit of its own; the callback sees each array or object as it opens
  // (depth 0 for the outermost), so the parse stops at the first one too deep.
  auto vigilar = [](int profundidad, nlohmann::json::parse_event_t evento, nlohmann::json&) {
    if ((evento == nlohmann::json::parse_event_t::object_start ||
         evento == nlohmann::json::parse_event_t::array_start) &&
        profundidad >= kProfundidadMaxima)
      throw DemasiadoProfundo{};
    return true;
  };
  try {
    return nlohmann::json::parse(texto, vigilar);
  } catch (const nlohmann::json::exception& e) {
    // Not only syntax: a number beyond a double's range ends the parse with its own error.
    return fallo(std::string(descripcion_sin_etiqueta(e.what())));
  } catch (const DemasiadoProfundo&) {
    auto [linea, columna] = posicion_exceso(texto);
    return fallo("syntax error at line " + std::to_string(linea) + ", column " + std::to_string(columna) +
                 ": arrays and objects nested more than " + std::to_string(kProfundidadMaxima) +
                 " levels deep");
  }
}

Resultado<nlohmann::json> catalogo_de(const std::string& direccion, const Agente& agente) {
  auto respuesta = agente.obtener(direccion);
  if (!respuesta) return fallo("Sin conexión con " + direccion + ": " + respuesta.error());
  auto texto = respuesta->leer_cuerpo(kLimiteCuerpo);
  if (!texto) return fallo(texto.error());
  return leer_catalogo(*texto);
}

Resultado<nlohmann::json> catalogo() { return catalogo_de(direccion_catalogo(), crear_agente()); }

}  // namespace vorlane
