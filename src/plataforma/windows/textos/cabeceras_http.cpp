/*
 * Cuts a raw response head into name and value pairs in one forward pass that uses up the view
 * line by line. Fields keep their order, and a repeated name gives a separate entry.
 */
#include "plataforma/windows/textos/cabeceras_http.h"

#include <string>

namespace vorlane::plataforma::windows {

namespace {
std::string_view sin_blancos(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}
}  // namespace

CabecerasHttp leer_cabeceras_http(std::string_view crudas) {
  CabecerasHttp cabeceras;
  bool primera = true;
  while (!crudas.empty()) {
    const auto fin = crudas.find('\n');
    std::string_view linea = crudas.substr(0, fin);
    // A last line without a line feed has no end position, so the whole rest is used up and the
    // loop ends.
    crudas.remove_prefix(fin == std::string_view::npos ? crudas.size() : fin + 1);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    if (primera) {
      primera = false;  // the status line
      continue;
    }
    if (linea.empty()) continue;
    if (linea.front() == ' ' || linea.front() == '\t') {
      if (!cabeceras.empty()) cabeceras.back().second += " " + std::string(sin_blancos(linea));
      continue;
    }
    // The first colon separates, so later ones stay in the value: "Host: a:80" gives "Host" and
    // "a:80".
    const auto dos_puntos = linea.find(':');
    if (dos_puntos == std::string_view::npos) continue;
    cabeceras.emplace_back(std::string(linea.substr(0, dos_puntos)),
                           std::string(sin_blancos(linea.substr(dos_puntos + 1))));
  }
  return cabeceras;
}

}  // namespace vorlane::plataforma::windows
