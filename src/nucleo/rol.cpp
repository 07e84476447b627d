/*
 * Recognises the helper's flag and checks the shape of a locale name. The locale check consumes
 * the name from the left, each part shortening the same view, so parts are accepted only in the
 * order language, territory, character set, modifier, and whatever is left at the end means
 * refusal.
 */
#include "nucleo/rol.h"

namespace vorlane {

namespace {
constexpr std::size_t kLargoMaximoParte = 16;

// Plain ASCII ranges, so the answers do not change with the process locale.
bool es_minuscula(char c) { return c >= 'a' && c <= 'z'; }
bool es_mayuscula(char c) { return c >= 'A' && c <= 'Z'; }
bool es_cifra(char c) { return c >= '0' && c <= '9'; }

// Takes from the front of `texto` the longest run of characters for which `admitido` holds, up to
// `maximo` of them.
template <typename Predicado>
std::string_view tomar(std::string_view& texto, Predicado admitido, std::size_t maximo) {
  std::size_t n = 0;
  while (n < texto.size() && n < maximo && admitido(texto[n])) ++n;
  const auto parte = texto.substr(0, n);
  texto.remove_prefix(n);
  return parte;
}
}  // namespace

bool es_rol_ayudante(const std::vector<std::string>& argumentos) {
  return argumentos.size() >= 2 && argumentos[1] == kBanderaAyudante;
}

bool idioma_para_ayudante(std::string_view nombre) {
  const auto lengua = tomar(nombre, es_minuscula, 3);
  // The cap of 3 does not accept longer words: "spanish" yields "spa", and the leftover "nish"
  // fails the last check.
  if (lengua.size() < 2) return false;
  if (nombre.starts_with('_')) {
    nombre.remove_prefix(1);
    const auto territorio = tomar(
        nombre, [](char c) { return es_mayuscula(c) || es_cifra(c); }, 3);
    // The run may mix both classes, so they are told apart here: "ES" and "419" pass, "E5" does
    // not.
    const bool letras = territorio.size() == 2 && es_mayuscula(territorio[0]) && es_mayuscula(territorio[1]);
    const bool cifras = territorio.size() == 3 && es_cifra(territorio[0]) && es_cifra(territorio[1]) &&
                        es_cifra(territorio[2]);
    if (!letras && !cifras) return false;
  }
  if (nombre.starts_with('.')) {
    nombre.remove_prefix(1);
    const auto juego = tomar(
        nombre, [](char c) { return es_minuscula(c) || es_mayuscula(c) || es_cifra(c) || c == '-'; },
        kLargoMaximoParte);
    if (juego.empty()) return false;
  }
  if (nombre.starts_with('@')) {
    nombre.remove_prefix(1);
    if (tomar(nombre, es_minuscula, kLargoMaximoParte).empty()) return false;
  }
  return nombre.empty();
}

}  // namespace vorlane
