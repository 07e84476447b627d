/*
 * Quotes arguments into one Windows command line and splits such a line again. The program name
 * takes a separate path in both directions, without escapes. For arguments, backslashes are
 * counted until the next character shows whether they are literal or belong to a double quote.
 * Both directions must follow the same rules, or arguments change on the way.
 */
#include "plataforma/windows/textos/linea_comandos.h"

namespace vorlane::plataforma::windows {

namespace {
bool es_separador(char c) { return c == ' ' || c == '\t'; }
bool necesita_comillas(std::string_view texto) {
  return texto.empty() || texto.find_first_of(" \t") != std::string_view::npos;
}
}  // namespace

std::string citar_argumento_windows(std::string_view argumento) {
  const bool comillas = necesita_comillas(argumento);
  std::string linea;
  linea.reserve(argumento.size() + 2);
  if (comillas) linea += '"';
  std::size_t barras = 0;  // backslashes seen since the last other character
  for (const char c : argumento) {
    if (c == '\\') {
      ++barras;
      continue;
    }
    // A double quote needs the pending backslashes doubled plus one for itself: one backslash and
    // a quote become three backslashes and a quote.
    if (c == '"') {
      linea.append(barras * 2 + 1, '\\');
      linea += '"';
    } else {
      linea.append(barras, '\\');
      linea += c;
    }
    barras = 0;
  }
  // Trailing backslashes stand before the closing quote only when there is one.
  linea.append(comillas ? barras * 2 : barras, '\\');
  if (comillas) linea += '"';
  return linea;
}

std::string unir_linea_comandos(std::string_view programa, const std::vector<std::string>& argumentos) {
  std::string linea;
  if (necesita_comillas(programa)) {
    linea += '"';
    linea += programa;
    linea += '"';
  } else {
    linea += programa;
  }
  for (const auto& a : argumentos) {
    linea += ' ';
    linea += citar_argumento_windows(a);
  }
  return linea;
}

std::vector<std::string> partir_linea_comandos(std::string_view linea) {
  std::vector<std::string> partes;
  std::size_t i = 0;

  std::string programa;
  if (i < linea.size() && linea[i] == '"') {
    // Without a closing quote the rest of the line is the program name and no arguments follow.
    const auto cierre = linea.find('"', 1);
    programa = linea.substr(1, cierre == std::string_view::npos ? std::string_view::npos : cierre - 1);
    i = cierre == std::string_view::npos ? linea.size() : cierre + 1;
  } else {
    while (i < linea.size() && !es_separador(linea[i])) programa += linea[i++];
  }
  // Pushed even when empty, so the result has at least one element and arguments start at index 1.
  partes.push_back(std::move(programa));

  for (;;) {
    while (i < linea.size() && es_separador(linea[i])) ++i;
    if (i >= linea.size()) break;
    std::string argumento;
    bool entre_comillas = false;
    while (i < linea.size() && (entre_comillas || !es_separador(linea[i]))) {
      if (linea[i] == '\\') {
        std::size_t barras = 0;
        while (i < linea.size() && linea[i] == '\\') {
          ++barras;
          ++i;
        }
        if (i < linea.size() && linea[i] == '"') {
          argumento.append(barras / 2, '\\');
          // An even run leaves the quote unread, and the next round treats it as a quoting mark.
          // Three backslashes give one backslash and a literal quote.
          if (barras % 2 == 1) {
            argumento += '"';
            ++i;
          }
        } else {
          argumento.append(barras, '\\');
        }
      } else if (linea[i] == '"') {
        if (entre_comillas && i + 1 < linea.size() && linea[i + 1] == '"') {
          argumento += '"';
          i += 2;
        } else {
          // Toggling does not end the argument: a"b c"d gives ab cd, and a bare pair of quotes
          // gives an empty argument.
          entre_comillas = !entre_comillas;
          ++i;
        }
      } else {
        argumento += linea[i++];
      }
    }
    partes.push_back(std::move(argumento));
  }
  return partes;
}

}  // namespace vorlane::plataforma::windows
