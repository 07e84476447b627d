// The size inside a .zst file from its frame headers: files written by the zstd tool in each way it
// writes them (one frame, through a pipe, several frames, with and without checksums), and the
// damaged ones that must give no size rather than a wrong one.
#include "servicios/tamano_zstd.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "apoyo/bucle.h"
#include "apoyo/sustitutos.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::ejecutar_o_lanzar;
using prueba::escribir_archivo;

std::string leer(const fs::path& ruta) {
  std::ifstream archivo(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(archivo), {}};
}

std::optional<std::uint64_t> tamano_de(const std::string& bytes) {
  return tamano_zstd(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// `n` bytes that compress a little and not to nothing.
std::string datos(std::size_t n) {
  std::string d(n, '\0');
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<char>((i * 7919U) % 251U);
  return d;
}

TEST(TamanoZstd, LoQueEscribeLaHerramienta) {
  CarpetaTemporal tmp;
  escribir_archivo(tmp.ruta() / "a", datos(300'000));
  escribir_archivo(tmp.ruta() / "b", std::string(1'000'000, 'z'));  // RLE blocks
  escribir_archivo(tmp.ruta() / "vacio", "");
  auto zstd = [&](const std::string& orden) {
    ejecutar_o_lanzar("sh", {"-c", "cd \"$1\" && " + orden, "sh", tmp.ruta().string()});
  };
  zstd("zstd -q -f a -o a.zst");
  zstd("zstd -q -f --no-check b -o b.zst");
  zstd("zstd -q -f vacio -o vacio.zst");
  zstd("cat a | zstd -q -c > tubo.zst");
  zstd("cat a.zst b.zst vacio.zst > varios.zst");
  zstd("cat a.zst tubo.zst > mezcla.zst");

  struct Caso {
    const char* archivo;
    std::optional<std::uint64_t> esperado;
  };
  const Caso casos[] = {
      {"a.zst", 300'000},           {"b.zst", 1'000'000}, {"vacio.zst", 0},
      {"tubo.zst", std::nullopt},    // through a pipe the frame does not record its size
      {"varios.zst", 1'300'000},     // every frame counts, not only the first
      {"mezcla.zst", std::nullopt},  // one frame without its size leaves the whole unknown
  };
  for (const auto& c : casos) {
    EXPECT_EQ(tamano_de(leer(tmp.ruta() / c.archivo)), c.esperado) << c.archivo;
  }
}

TEST(TamanoZstd, LoDanadoNoDaUnTamano) {
  CarpetaTemporal tmp;
  escribir_archivo(tmp.ruta() / "a", datos(300'000));
  ejecutar_o_lanzar("zstd", {"-q", "-f", (tmp.ruta() / "a").string(), "-o", (tmp.ruta() / "a.zst").string()});
  const std::string entero = leer(tmp.ruta() / "a.zst");
  // A skippable frame (magic 0x184D2A5?, then its length) holds no image bytes.
  const std::string saltable = std::string("\x5A\x2A\x4D\x18\x03\x00\x00\x00xyz", 11);

  struct Caso {
    const char* caso;
    std::string bytes;
    std::optional<std::uint64_t> esperado;
  };
  const Caso casos[] = {
      {"entero", entero, 300'000},
      {"con un marco saltable delante", saltable + entero, 300'000},
      {"cortado", entero.substr(0, entero.size() - 10), std::nullopt},
      {"sin su suma de control", entero.substr(0, entero.size() - 4), std::nullopt},
      {"con basura detrás", entero + "basura", std::nullopt},
      {"solo la cabecera", entero.substr(0, 6), std::nullopt},
      {"vacío", "", std::nullopt},
      {"otra cosa", "PK\x03\x04 no es zstd", std::nullopt},
      {"saltable que pasa del final", std::string("\x50\x2A\x4D\x18\xFF\xFF\xFF\xFF", 8), std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(tamano_de(c.bytes), c.esperado) << c.caso;
}

}  // namespace
}  // namespace vorlane
