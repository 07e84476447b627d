// The free-space question and the file-size question, with the Windows form of the space query.
#include <gtest/gtest.h>

#include "apoyo/sustitutos.h"
#include "comandos/espacio.h"
#include "descarga/descarga.h"
#include "plataforma/espacio.h"
#include "plataforma/windows/textos/espacio_windows.h"

namespace vorlane {
namespace {

// The first factor is already 64 bits wide, so products such as 5000 * kMiB (5,242,880,000) are
// computed without passing through a 32-bit type.
constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

// Free space must exceed size plus margin by at least one byte, and an unknown free space counts
// as enough.
TEST(CabeConMargen, EstrictamenteMasQueTamanoMas200MiB) {
  struct Caso {
    std::optional<std::uint64_t> libre;
    std::uint64_t tamano;
    bool esperado;
  };
  // The rows near UINT64_MAX guard against wrapping. With both values at the maximum, size plus
  // 200 MiB would wrap to 209,715,199 and look like a fit. In {0, 0}, subtracting the margin from
  // the free space would wrap the other way.
  const Caso casos[] = {
      {std::nullopt, UINT64_MAX, true},
      {5000 * kMiB + 200 * kMiB, 5000 * kMiB, false},
      {5000 * kMiB + 200 * kMiB + 1, 5000 * kMiB, true},
      {200 * kMiB, 0, false},
      {200 * kMiB + 1, 0, true},
      {0, 0, false},
      {UINT64_MAX, UINT64_MAX, false},
      {UINT64_MAX, UINT64_MAX - 200 * kMiB - 1, true},
      {100, UINT64_MAX - 10, false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(cabe_con_margen(c.libre, c.tamano), c.esperado)
        << (c.libre ? std::to_string(*c.libre) : "?") << " " << c.tamano;
}

// The script asks about the first three characters of the folder, or the whole text if it is
// shorter, and doubles quotes inside the literal: O'Reilly is cut to O'R and written 'O''R'.
TEST(EspacioWindows, GuionSobreLaRaizDeLaUnidad) {
  using plataforma::windows::guion_espacio_libre;
  struct Caso {
    std::string carpeta;
    std::string guion;
  };
  // Characters are counted, not bytes: the two accented letters and the curly quote fill the three
  // places although they take seven bytes. PowerShell also accepts that curly quote as a string
  // delimiter, so it is doubled too. An invalid byte becomes U+FFFD and counts as one character.
  const Caso casos[] = {
      {"C:\\Users\\ana\\Downloads\\Vorlane USB", "[System.IO.DriveInfo]::new('C:\\').AvailableFreeSpace"},
      {"\\\\servidor\\datos\\Vorlane USB", "[System.IO.DriveInfo]::new('\\\\s').AvailableFreeSpace"},
      {"O'Reilly", "[System.IO.DriveInfo]::new('O''R').AvailableFreeSpace"},
      {"\xc3\xb1\xc3\xa1\xe2\x80\x99x",
       "[System.IO.DriveInfo]::new('\xc3\xb1\xc3\xa1\xe2\x80\x99\xe2\x80\x99').AvailableFreeSpace"},
      {"a\xff"
       "bc",
       "[System.IO.DriveInfo]::new('a\xef\xbf\xbd"
       "b').AvailableFreeSpace"},
      {"D:", "[System.IO.DriveInfo]::new('D:').AvailableFreeSpace"},
  };
  for (const auto& c : casos) EXPECT_EQ(guion_espacio_libre(c.carpeta), c.guion) << c.carpeta;
}

TEST(EspacioWindows, LecturaDeLaSalida) {
  using plataforma::windows::leer_espacio_libre;
  struct Caso {
    std::string salida;
    std::optional<std::uint64_t> esperado;
  };
  // Surrounding blanks and a leading plus are accepted. One above UINT64_MAX gives no value
  // instead of a wrapped or clamped number.
  const Caso casos[] = {
      {"123456789\r\n", 123456789},
      {"  +42 \n", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"Exception calling \".ctor\"", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(leer_espacio_libre(c.salida), c.esperado) << c.salida;
}

TEST(HayEspacio, CreaLaCarpetaYPreguntaASuUnidad) {
  prueba::CarpetaTemporal tmp;
  prueba::VariableEntorno hogar("HOME", tmp.ruta().string());
  // No drive can have more than UINT64_MAX free, so a no here shows that the drive did answer; an
  // unknown figure would have given yes.
  EXPECT_FALSE(hay_espacio(UINT64_MAX));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.ruta() / "Downloads" / "Vorlane USB"));
  EXPECT_TRUE(plataforma::espacio_libre(carpeta_descargas()).has_value());
}

TEST(HayEspacio, SinPoderAveriguarloRespondeQueSi) {
  // A home folder under a plain file: the folder cannot be made and the drive cannot be asked.
  prueba::VariableEntorno hogar("HOME", "/dev/null/no-hay");
  // The same size gets a no when the drive can be asked, so this yes comes from the missing
  // figure.
  EXPECT_TRUE(hay_espacio(UINT64_MAX));
}

TEST(TamanoArchivo, LargoOTextoDelSistema) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir_archivo(tmp.ruta() / "vacio", "");
  prueba::escribir_archivo(tmp.ruta() / "cinco", "12345");
  EXPECT_EQ(tamano_archivo((tmp.ruta() / "vacio").string()), 0u);
  EXPECT_EQ(tamano_archivo((tmp.ruta() / "cinco").string()), 5u);
  // The whole result is compared, so a missing file must be an error with this text and not a size
  // of 0, which is what the empty file gives.
  EXPECT_EQ(tamano_archivo((tmp.ruta() / "falta").string()),
            Resultado<std::optional<std::uint64_t>>(fallo("No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace vorlane
