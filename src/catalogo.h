#pragma once
// The catalog of downloadable images on the maker's web site, handed to the page unchanged.
#include <string>

#include <nlohmann/json.hpp>

#include "resultado.h"

namespace vorlane {

// "https://{VORLANE_SITIO}/api/usb/catalogo"
const std::string& direccion_catalogo();

// Fetches and parses the catalog: any JSON value, or a failure text. Blocking.
Resultado<nlohmann::json> catalogo();

}  // namespace vorlane
