// Windows command lines: a program name and arguments joined by unir_linea_comandos come back
// exactly, and in the same number, when the line is split by the system's rules (the program name
// first, read without escapes; then the arguments). The input holds the program name and the
// arguments separated by NUL bytes, which a command line cannot carry.
#include <string>
#include <vector>

#include "comprobar.h"
#include "plataforma/windows/textos/linea_comandos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using namespace vorlane::plataforma::windows;
  using vorlane::fuzz::exigir;
  const auto texto = vorlane::fuzz::como_texto(datos, tamano);

  std::vector<std::string> partes;
  std::size_t inicio = 0;
  for (;;) {
    const auto fin = texto.find('\0', inicio);
    partes.emplace_back(
        texto.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  // A program name cannot hold a double quote (Windows file names never do).
  if (partes.front().find('"') != std::string::npos) return 0;

  const std::vector<std::string> argumentos(partes.begin() + 1, partes.end());
  const auto linea = unir_linea_comandos(partes.front(), argumentos);
  exigir(partir_linea_comandos(linea) == partes, "la línea de órdenes devuelve los argumentos dados");

  // Each argument alone, after a plain program name, reads back as itself.
  for (const auto& argumento : argumentos) {
    const std::vector<std::string> esperado{"p", argumento};
    exigir(partir_linea_comandos("p " + citar_argumento_windows(argumento)) == esperado,
           "un argumento citado se lee igual");
  }
  return 0;
}
