// Replays fuzz inputs without libFuzzer: runs the target's LLVMFuzzerTestOneInput over every file in
// the folders given, in name order, so that a build without clang still checks the seed corpus and
// every input that once broke a parser. A folder that does not exist holds no inputs; a target that
// finds no input at all fails, since then its corpus went missing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano);

int main(int argc, char** argv) {
  bool alguna = false;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path carpeta = argv[i];
    std::error_code error;
    if (!std::filesystem::is_directory(carpeta, error)) continue;
    std::vector<std::filesystem::path> archivos;
    for (const auto& entrada : std::filesystem::directory_iterator(carpeta)) {
      if (entrada.is_regular_file()) archivos.push_back(entrada.path());
    }
    std::ranges::sort(archivos);
    for (const auto& archivo : archivos) {
      std::ifstream flujo(archivo, std::ios::binary);
      if (!flujo) {
        std::fprintf(stderr, "No se pudo leer %s\n", archivo.c_str());
        return 1;
      }
      const std::vector<std::uint8_t> datos{std::istreambuf_iterator<char>(flujo),
                                            std::istreambuf_iterator<char>()};
      // Printed first, so that the input that crashes is named just above the crash report.
      std::fprintf(stderr, "%s\n", archivo.c_str());
      LLVMFuzzerTestOneInput(datos.data(), datos.size());
      alguna = true;
    }
  }
  if (!alguna) {
    std::fprintf(stderr, "Ninguna entrada que repetir\n");
    return 1;
  }
  return 0;
}
