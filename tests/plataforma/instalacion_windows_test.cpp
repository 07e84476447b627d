// The texts the installer job hands to diskpart, PowerShell and DISM on Windows, and the readings of
// their answers.
#include "plataforma/windows/textos/instalacion_windows.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlane::plataforma::windows {
namespace {

using ::testing::ElementsAre;

// The limit is exclusive: exactly 32,000,000,000 bytes yields an empty clause, so the partition
// takes the whole disk, while one byte more yields " size=30000". diskpart counts that in MB, so a
// 256 GB disk still gets a 30000 MB partition.
TEST(GuionParticionar, PideUnaParticionDe30000MBSoloEnDiscosDeMasDe32000000000Bytes) {
  struct Caso {
    std::uint64_t tamano;
    std::string clausula;
  };
  const Caso casos[] = {
      {8'000'000'000ULL, ""},
      {32'000'000'000ULL, ""},
      {32'000'000'001ULL, " size=30000"},
      {256'060'514'304ULL, " size=30000"},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(clausula_tamano(caso.tamano), caso.clausula) << caso.tamano;
    // The clause carries its own leading space because it is joined straight onto "primary". Order
    // matters in the script: clean acts on whichever disk is selected, and active and format on
    // the selected partition.
    EXPECT_EQ(guion_particionar(3, caso.tamano, 'W'),
              "select disk 3\nclean\nconvert mbr\ncreate partition primary" + caso.clausula +
                  "\nselect partition 1\nactive\nformat fs=fat32 quick label=WINUSB\nassign letter=W\nexit\n")
        << caso.tamano;
  }
}

// The boundary here is 32 GiB inclusive, 34,359,738,368 bytes, not the 32,000,000,000 of the
// partitioning script. One byte above it switches to exfat.
TEST(GuionFormatear, Fat32HastaTreintaYDosGibYExfatPorEncimaConLaEtiquetaPendrive) {
  struct Caso {
    std::uint64_t tamano;
    std::string sistema;
  };
  const Caso casos[] = {
      {8'000'000'000ULL, "fat32"},
      {32ULL << 30, "fat32"},
      {(32ULL << 30) + 1, "exfat"},
      {256'060'514'304ULL, "exfat"},
  };
  for (const auto& caso : casos) {
    // Unlike the installer's script, this one has no size clause and no active line, and a bare
    // assign leaves the choice of letter to Windows.
    EXPECT_EQ(guion_formatear(4, caso.tamano),
              "select disk 4\nclean\nconvert mbr\ncreate partition primary align=1024\nselect partition 1\n"
              "format fs=" +
                  caso.sistema + " quick label=PENDRIVE\nassign\nexit\n")
        << caso.tamano;
  }
}

// Inside single quotes PowerShell expands neither $x nor the backtick, so only quotes need
// escaping: O'Brien becomes O''Brien.
TEST(GuionesIso, LaRutaVaComoLiteralConSusComillasDobladas) {
  const std::string ruta = "C:\\Users\\O'Brien\\Descargas\\Win11 $x`.iso";
  const std::string literal = "'C:\\Users\\O''Brien\\Descargas\\Win11 $x`.iso'";
  // An image that is already attached is reused. Otherwise -PassThru is what makes Mount-DiskImage
  // return the object that Get-Volume needs.
  EXPECT_EQ(guion_montar_iso(ruta), "$i = Get-DiskImage -ImagePath " + literal +
                                        "; if (-not $i.Attached) { $i = Mount-DiskImage -ImagePath " +
                                        literal + " -PassThru }; ($i | Get-Volume).DriveLetter");
  EXPECT_EQ(guion_desmontar_iso(ruta), "Dismount-DiskImage -ImagePath " + literal + " | Out-Null");
  // A typographic apostrophe is a quote for PowerShell too.
  EXPECT_EQ(guion_desmontar_iso("D:\\O\u2019Brien.iso"),
            "Dismount-DiskImage -ImagePath 'D:\\O\u2019\u2019Brien.iso' | Out-Null");
}

TEST(LeerLetraIso, TomaElPrimerCaracterTrasQuitarLosBlancos) {
  EXPECT_EQ(leer_letra_iso("E\r\n"), 'E');
  EXPECT_EQ(leer_letra_iso("  F  \r\n\r\n"), 'F');
  // Output with nothing but blanks must become an error, never a drive letter.
  for (const std::string salida : {"", " \r\n", "\n\t"}) {
    const auto r = leer_letra_iso(salida);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No se pudo abrir la ISO");
  }
}

// DISM reads /FileSize in MB, and 3800 keeps each piece below FAT32's 4 GiB file limit.
TEST(ArgumentosDism, SonLosCuatroEnSuOrden) {
  EXPECT_THAT(argumentos_dism("E:\\sources\\install.wim", "Z:\\sources\\install.swm"),
              ElementsAre("/Split-Image", "/ImageFile:E:\\sources\\install.wim",
                          "/SWMFile:Z:\\sources\\install.swm", "/FileSize:3800"));
}

TEST(ElegirLetra, TomaLaPrimeraLetraLibreDeZaD) {
  struct Caso {
    std::string ocupadas;  // letters whose root can be read
    char letra;            // 0: none free
  };
  const Caso casos[] = {
      {"", 'Z'}, {"ZYX", 'W'}, {"ZYXWVUTSRQPONMLKJIHGFE", 'D'}, {"ZYXWVUTSRQPONMLKJIHGFED", 0}, {"ZXC", 'Y'},
  };
  for (const auto& caso : casos) {
    std::string probadas;
    // The callback answers true for a taken letter and records the order of the probes. With "ZXC"
    // taken, Z is refused and Y is chosen.
    const auto r = elegir_letra([&](char letra) {
      probadas += letra;
      return caso.ocupadas.find(letra) != std::string::npos;
    });
    if (caso.letra != 0) {
      EXPECT_EQ(r, caso.letra) << caso.ocupadas;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "No hay letras de unidad libres");
      EXPECT_EQ(probadas, "ZYXWVUTSRQPONMLKJIHGFED");  // C, B and A are never tried
    }
  }
}

}  // namespace
}  // namespace vorlane::plataforma::windows
