#pragma once
// The catalog of downloadable images on the maker's web site, handed to the page unchanged.
#include <string>

#include <nlohmann/json.hpp>

#include "nucleo/resultado.h"

namespace vorlane {

class Agente;

// "https://{VORLANE_SITIO}/api/usb/catalogo"
const std::string& direccion_catalogo();

// Fetches and parses the catalog: any JSON value, or a failure text. Blocking.
Resultado<nlohmann::json> catalogo();

// The same fetch from another address with a given agent (tests use a local server).
Resultado<nlohmann::json> catalogo_de(const std::string& direccion, const Agente& agente);

// Parses the body: one JSON value of any kind, white space after it, at most 127 levels of arrays
// and objects. A failure carries the reader's description (what was expected, line and column).
Resultado<nlohmann::json> leer_catalogo(const std::string& texto);

}  // namespace vorlane
