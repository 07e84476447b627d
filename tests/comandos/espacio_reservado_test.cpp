// The free-space question for an image partly or wholly downloaded already, on a tmpfs of known size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apoyo/montaje_tmpfs.h"
#include "apoyo/sustitutos.h"
#include "comandos/espacio.h"

namespace vorlane {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

// A file of `tamano` bytes that takes no room: only its length counts here.
void archivo_disperso(const std::filesystem::path& ruta, std::uint64_t tamano) {
  std::ofstream(ruta).close();
  std::filesystem::resize_file(ruta, tamano);
}

TEST(HayEspacio, LoYaDescargadoDeLaImagenCuentaComoReservado) {
  prueba::CarpetaTemporal tmp;
  prueba::VariableEntorno hogar("HOME", tmp.ruta().string());
  const auto carpeta = tmp.ruta() / "Downloads" / "Vorlane USB";
  std::filesystem::create_directories(carpeta);
  // 512 MiB of room: an image of 400 MiB needs 600 MiB with the margin.
  prueba::MontajeTmpfs tmpfs(carpeta, "size=512m");
  struct Caso {
    std::string caso;
    std::optional<std::string> nombre;
    std::uint64_t final_, parcial;  // bytes of the entry's files already there (0: none)
    bool esperado;
  };
  const Caso casos[] = {
      {"nada descargado", "imagen.iso", 0, 0, false},
      {"sin nombre", std::nullopt, 0, 300 * kMiB, false},
      {"parcial de 300 MiB", "imagen.iso", 0, 300 * kMiB, true},
      {"parcial de 50 MiB", "imagen.iso", 0, 50 * kMiB, false},
      {"archivo final entero", "imagen.iso", 400 * kMiB, 0, true},
      {"final distinto y parcial", "imagen.iso", 150 * kMiB, 150 * kMiB, true},
      {"archivo final mayor que la imagen", "imagen.iso", 900 * kMiB, 0, true},
      {"archivos de otra imagen", "otra.iso", 0, 300 * kMiB, false},
      {"nombre que la descarga rechaza", ".parcial", 0, 300 * kMiB, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    for (const auto& e : std::filesystem::directory_iterator(carpeta)) std::filesystem::remove(e.path());
    if (c.final_ > 0) archivo_disperso(carpeta / "imagen.iso", c.final_);
    if (c.parcial > 0) archivo_disperso(carpeta / "imagen.iso.parcial", c.parcial);
    EXPECT_EQ(hay_espacio(400 * kMiB, c.nombre), c.esperado);
  }
}

TEST(BytesYaDescargados, SoloArchivosComunesSinSeguirEnlaces) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir_archivo(tmp.ruta() / "fuera", std::string(1000, 'x'));
  prueba::escribir_archivo(tmp.ruta() / "a.iso", "12345");
  prueba::escribir_archivo(tmp.ruta() / "a.iso.parcial", "123");
  std::filesystem::create_symlink(tmp.ruta() / "fuera", tmp.ruta() / "b.iso");
  std::filesystem::create_directory(tmp.ruta() / "c.iso");
  EXPECT_EQ(bytes_ya_descargados(tmp.ruta(), "a.iso"), 8u);
  EXPECT_EQ(bytes_ya_descargados(tmp.ruta(), "b.iso"), 0u);
  EXPECT_EQ(bytes_ya_descargados(tmp.ruta(), "c.iso"), 0u);
  EXPECT_EQ(bytes_ya_descargados(tmp.ruta(), "falta.iso"), 0u);
}

}  // namespace
}  // namespace vorlane
