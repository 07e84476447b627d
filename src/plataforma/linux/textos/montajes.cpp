/*
 * Picks mount points out of the mountinfo text by device number. Each line is split on blanks,
 * checked for its fixed fields and the "-" separator, and kept when its third field is in the
 * wanted set; only then is the mount point decoded. Splitting before decoding matters, because a
 * decoded path may itself hold blanks.
 */
#include "plataforma/linux/textos/montajes.h"

#include <algorithm>
#include <cstddef>

#include "nucleo/texto.h"

namespace vorlane::plataforma {

namespace {
std::vector<std::string_view> separar(std::string_view linea) {
  std::vector<std::string_view> campos;
  while (!linea.empty()) {
    const auto fin = linea.find(' ');
    if (fin != 0) campos.push_back(linea.substr(0, fin));
    if (fin == std::string_view::npos) break;
    linea.remove_prefix(fin + 1);
  }
  return campos;
}

bool es_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes blank, tab, LF and backslash in paths as a backslash and three octal digits.
std::string decodificar(std::string_view campo) {
  std::string texto;
  for (std::size_t i = 0; i < campo.size(); ++i) {
    if (campo[i] == '\\' && i + 3 < campo.size() && es_octal(campo[i + 1]) && es_octal(campo[i + 2]) &&
        es_octal(campo[i + 3])) {
      // \040 gives 0*64 + 4*8 + 0 = 32, a blank. The digits are then skipped, so a decoded
      // backslash never starts another escape.
      texto.push_back(
          static_cast<char>((campo[i + 1] - '0') * 64 + (campo[i + 2] - '0') * 8 + (campo[i + 3] - '0')));
      i += 3;
    } else {
      texto.push_back(campo[i]);
    }
  }
  return texto;
}
}  // namespace

std::vector<std::string> puntos_montaje(std::string_view mountinfo, const std::set<std::string>& numeros) {
  std::vector<std::string> puntos;
  for (const std::string_view linea : lineas(mountinfo)) {
    // id parent major:minor root mount-point options [optional fields...] - type source options
    const auto campos = separar(linea);
    if (campos.size() < 9) continue;
    // The search starts after the six fixed fields, so a mount point named "-" is not taken for
    // the separator; the size check above keeps begin() + 6 in range.
    const auto guion = std::find(campos.begin() + 6, campos.end(), "-");
    // Also drops a line without a separator, where the distance is 0.
    if (campos.end() - guion < 3) continue;
    if (numeros.contains(std::string(campos[2]))) puntos.push_back(decodificar(campos[4]));
  }
  std::reverse(puntos.begin(), puntos.end());
  return puntos;
}

}  // namespace vorlane::plataforma
