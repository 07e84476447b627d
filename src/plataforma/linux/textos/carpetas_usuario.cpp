/*
 * Turns the text of user-dirs.dirs into one folder path. The public function cuts the text into
 * lines and hands each to carpeta_de_linea, which eats its own view of the line from the front:
 * the helpers drop what they recognise, so what remains starts at the next piece to check. A
 * mismatch gives nothing for that line and the scan goes on.
 */
#include "plataforma/linux/textos/carpetas_usuario.h"

#include <string>

namespace vorlane::plataforma {

namespace {

void saltar_blancos(std::string_view& linea) {
  while (!linea.empty() && (linea.front() == ' ' || linea.front() == '\t')) linea.remove_prefix(1);
}

bool quitar_prefijo(std::string_view& linea, std::string_view prefijo) {
  if (!linea.starts_with(prefijo)) return false;
  linea.remove_prefix(prefijo.size());
  return true;
}

// The folder of one line when it is "XDG_{clave}_DIR", blanks, "=", blanks and a quoted value.
std::optional<std::filesystem::path> carpeta_de_linea(std::string_view linea, std::string_view clave,
                                                      const std::filesystem::path& personal) {
  saltar_blancos(linea);
  if (!quitar_prefijo(linea, "XDG_") || !quitar_prefijo(linea, clave) || !quitar_prefijo(linea, "_DIR"))
    return std::nullopt;
  saltar_blancos(linea);
  if (!quitar_prefijo(linea, "=")) return std::nullopt;
  saltar_blancos(linea);
  if (!quitar_prefijo(linea, "\"")) return std::nullopt;
  bool relativa = false;
  // The character after the name is checked so that "$HOMEX/a" is not read as "$HOME".
  if (linea.starts_with("$HOME") && (linea.size() == 5 || linea[5] == '/' || linea[5] == '"')) {
    linea.remove_prefix(5);
    relativa = true;
  } else if (!linea.starts_with("/")) {
    return std::nullopt;
  }
  std::string valor;
  bool cerrada = false;
  for (std::size_t i = 0; i < linea.size(); ++i) {
    if (linea[i] == '"') {
      cerrada = true;
      break;
    }
    // An escaped quote does not close the value: a\"b" yields a"b.
    if (linea[i] == '\\' && i + 1 < linea.size()) ++i;
    valor += linea[i];
  }
  if (!cerrada) return std::nullopt;
  if (!relativa) return std::filesystem::path(valor);
  while (valor.starts_with('/')) valor.erase(0, 1);
  // The leading slashes had to go, since operator/ lets an absolute right-hand side replace
  // `personal`. "$HOME/Descargas" gives personal/Descargas; "$HOME/" gives `personal` itself.
  return valor.empty() ? personal : personal / valor;
}

}  // namespace

std::optional<std::filesystem::path> leer_carpeta_de_usuario(std::string_view texto, std::string_view clave,
                                                             const std::filesystem::path& personal) {
  std::optional<std::filesystem::path> carpeta;
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    const auto linea = texto.substr(0, fin);
    // A last line without a line break is taken whole, and emptying the text ends the loop.
    texto.remove_prefix(fin == std::string_view::npos ? texto.size() : fin + 1);
    // As the desktop does, a later line for the same folder wins.
    if (auto leida = carpeta_de_linea(linea, clave, personal)) carpeta = std::move(leida);
  }
  return carpeta;
}

}  // namespace vorlane::plataforma
