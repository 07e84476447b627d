// Checksum files beside an image: whatever the file holds, reading it gives a well-formed digest or
// nothing or one failure text, a clear-signed file gives only what lies inside its signed part, and a
// line added for the image agrees with what was read.
//
// Input: a first line naming the image (at most 64 bytes of it), then the checksum file.
#include <algorithm>
#include <string>
#include <vector>

#include "comprobar.h"
#include "nucleo/sumas_comprobacion.h"
#include "nucleo/texto.h"

namespace {

using vorlane::fuzz::exigir;

bool es_digest(const std::string& hex) {
  return hex.size() == 64 &&
         std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  auto entrada = vorlane::fuzz::como_texto(datos, tamano);
  const auto salto = entrada.find('\n');
  if (salto == std::string_view::npos) return 0;
  const std::string imagen(entrada.substr(0, std::min<std::size_t>(salto, 64)));
  const auto archivo = entrada.substr(salto + 1);

  const auto texto = vorlane::leer_texto_sumas(archivo);
  if (!texto) {
    exigir(archivo.find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string_view::npos,
           "solo un mensaje firmado en línea puede estar incompleto");
    return 0;
  }
  exigir(texto->contenido.size() <= archivo.size() + 1, "el contenido sale del archivo");
  for (const bool propio : {false, true}) {
    const auto suma = vorlane::suma_para(texto->contenido, imagen, propio);
    if (!suma) {
      exigir(suma.error() == "da dos SHA-256 distintos para la imagen", "un solo motivo de fallo");
      continue;
    }
    if (!*suma) continue;
    exigir(es_digest(**suma), "64 dígitos hexadecimales en minúsculas");
    // Names that a line cannot carry as they are (blanks at the ends, a line break) are left out.
    if (imagen.empty() || vorlane::recortar(imagen) != imagen ||
        imagen.find_first_of("\r\n\\") != std::string::npos || imagen.front() == '*' ||
        imagen.starts_with("./"))
      continue;
    const auto misma =
        vorlane::suma_para(texto->contenido + "\n" + **suma + "  " + imagen + "\n", imagen, propio);
    exigir(misma && *misma == *suma, "la misma línea otra vez no cambia nada");
    std::string otra = **suma;
    otra.back() = otra.back() == '0' ? '1' : '0';
    const auto distinta =
        vorlane::suma_para(texto->contenido + "\n" + otra + "  " + imagen + "\n", imagen, propio);
    exigir(!distinta, "dos digestos distintos fallan");
  }

  std::vector<std::string> nombres;
  for (const auto linea : vorlane::lineas(archivo)) nombres.emplace_back(linea.substr(0, 80));
  for (const auto& candidato : vorlane::candidatos_de_sumas(nombres, imagen)) {
    exigir(vorlane::es_nombre_de_sumas(candidato, imagen), "cada candidato es un nombre de sumas");
    exigir(std::ranges::find(nombres, candidato) != nombres.end(), "cada candidato está en la carpeta");
  }
  return 0;
}
