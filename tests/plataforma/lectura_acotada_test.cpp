// Small files read beside an image from an open folder: the folder's names as it was opened, and each
// file read whole, bounded, never through a link, and for a user only what that user may read.
#include "plataforma/lectura_acotada.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "apoyo/sustitutos.h"
#include "plataforma/archivo.h"
#include "plataforma/llamante.h"

namespace vorlane::plataforma {
namespace {

using prueba::escribir_archivo;

std::vector<std::string> ordenados(const std::vector<std::filesystem::path>& nombres) {
  std::vector<std::string> v;
  for (const auto& n : nombres) v.push_back(n.string());
  std::ranges::sort(v);
  return v;
}

// The names come from the folder that is open, also after its path names another folder, and a second
// listing of the same handle sees them all again.
TEST(NombresDeCarpeta, LosDeLaCarpetaAbiertaNoLosDeSuRuta) {
  prueba::CarpetaTemporal raiz;
  const auto carpeta = raiz / "imagenes";
  std::filesystem::create_directories(carpeta / "sub");
  escribir_archivo(carpeta / "SHA256SUMS", "");
  escribir_archivo(carpeta / ".oculto", "");
  auto abierta = Archivo::abrir_carpeta(carpeta);
  ASSERT_TRUE(abierta) << abierta.error();

  std::filesystem::rename(carpeta, raiz / "otra");
  std::filesystem::create_directory(carpeta);
  escribir_archivo(carpeta / "SHA256SUMS.gpg", "");

  const std::vector<std::string> esperados{".oculto", "SHA256SUMS", "sub"};
  for (int vez = 0; vez < 2; ++vez) {
    const auto nombres = Archivo::nombres(*abierta);
    ASSERT_TRUE(nombres) << nombres.error();
    EXPECT_EQ(ordenados(*nombres), esperados) << "vez " << vez;
  }

  auto archivo = Archivo::abrir_lectura(raiz / "otra" / "SHA256SUMS");
  ASSERT_TRUE(archivo);
  EXPECT_FALSE(Archivo::nombres(*archivo));
}

TEST(LecturaAcotada, EnteroAcotadoYSinEnlaces) {
  prueba::CarpetaTemporal raiz;
  escribir_archivo(raiz / "cinco", "12345");
  std::filesystem::create_symlink(raiz / "cinco", raiz / "enlace");
  std::filesystem::create_directory(raiz / "carpeta");
  ASSERT_EQ(::mkfifo((raiz / "tuberia").c_str(), 0644), 0);
  auto carpeta = Archivo::abrir_carpeta(raiz.ruta());
  ASSERT_TRUE(carpeta) << carpeta.error();
  struct Caso {
    const char* nombre;
    std::size_t maximo;
    std::optional<std::string> leido;
  };
  const Caso casos[] = {
      {"cinco", 5, "12345"},
      {"cinco", 4, std::nullopt},
      {"enlace", 100, std::nullopt},
      {"carpeta", 100, std::nullopt},
      // Refused on its open descriptor: a read that waited for a writer would hang the test.
      {"tuberia", 100, std::nullopt},
      {"no-existe", 100, std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(leer_acotado(*carpeta, c.nombre, c.maximo), c.leido) << c.nombre << " " << c.maximo;
  }
}

// For a user, what that user may not read is not read, whoever asks.
TEST(LecturaAcotada, ParaUnUsuarioSoloLoQueEseUsuarioPuedeLeer) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para leer en nombre de otro usuario";
  const Llamante nadie{.uid = 65534, .gid = 65534, .grupos = {}};
  prueba::CarpetaTemporal raiz;
  using std::filesystem::perms;
  struct Caso {
    const char* nombre;
    std::uint32_t dueno;
    perms permisos;
    bool legible;
  };
  const Caso casos[] = {
      {"de-root", 0, perms::owner_read | perms::owner_write, false},
      {"de-todos", 0, perms::owner_read | perms::group_read | perms::others_read, true},
      {"propio", 65534, perms::owner_read, true},
  };
  for (const auto& c : casos) {
    escribir_archivo(raiz / c.nombre, "hola");
    ASSERT_EQ(::chown((raiz / c.nombre).c_str(), c.dueno, c.dueno), 0);
    std::filesystem::permissions(raiz / c.nombre, c.permisos);
  }
  std::filesystem::permissions(raiz.ruta(), perms::owner_all | perms::others_exec);
  auto carpeta = Archivo::abrir_carpeta(raiz.ruta());
  ASSERT_TRUE(carpeta) << carpeta.error();
  for (const auto& c : casos) {
    EXPECT_EQ(leer_acotado(*carpeta, c.nombre, 100, nadie),
              c.legible ? std::optional<std::string>("hola") : std::nullopt)
        << c.nombre;
    // Root itself, afterwards, still reads them all: the user's rights were only lent for the open.
    EXPECT_EQ(leer_acotado(*carpeta, c.nombre, 100), "hola") << c.nombre;
  }
}

}  // namespace
}  // namespace vorlane::plataforma
