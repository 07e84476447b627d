// Telling a Windows installer ISO from any other by its directory: images made by a real ISO maker
// (UDF with its ISO 9660 bridge, ISO 9660 with Joliet, plain ISO 9660), each tree read on its own by
// blanking the other's anchor, and the near misses (no bootmgr, a folder where a file should be).
#include "servicios/directorio_optico.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/bucle.h"
#include "apoyo/sustitutos.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::ejecutar_o_lanzar;
using prueba::escribir_archivo;

// Blanks `largo` bytes at `donde`: the descriptor there is then no longer recognised.
void borrar_bytes(const fs::path& imagen, std::streamoff donde, std::size_t largo) {
  std::fstream archivo(imagen, std::ios::in | std::ios::out | std::ios::binary);
  archivo.seekp(donde);
  const std::string ceros(largo, '\0');
  archivo.write(ceros.data(), static_cast<std::streamsize>(ceros.size()));
}

constexpr std::streamoff kSector = 2048;

class DirectorioOptico : public ::testing::Test {
 protected:
  // An image of a tree holding `archivos` (paths ending in "/" are folders), made with `opciones`.
  fs::path imagen(const std::vector<std::string>& archivos, const std::vector<std::string>& opciones) {
    const fs::path arbol = tmp_.ruta() / ("arbol" + std::to_string(++n_));
    fs::create_directories(arbol);
    for (const auto& archivo : archivos) {
      if (archivo.ends_with('/')) {
        fs::create_directories(arbol / archivo);
      } else {
        fs::create_directories((arbol / archivo).parent_path());
        escribir_archivo(arbol / archivo, "contenido de " + archivo);
      }
    }
    const fs::path salida = tmp_.ruta() / ("imagen" + std::to_string(n_) + ".iso");
    std::vector<std::string> argumentos = {"-quiet"};
    argumentos.insert(argumentos.end(), opciones.begin(), opciones.end());
    argumentos.insert(argumentos.end(), {"-o", salida.string(), arbol.string()});
    ejecutar_o_lanzar("genisoimage", argumentos);
    return salida;
  }

  static bool windows(const fs::path& ruta) {
    auto r = es_instalador_windows(ruta);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(false);
  }

  CarpetaTemporal tmp_;
  int n_ = 0;
};

TEST_F(DirectorioOptico, CadaArbolYSusCasiIguales) {
  const std::vector<std::string> kWindows = {"bootmgr", "sources/install.wim", "sources/boot.wim",
                                             "efi/boot/"};
  struct Caso {
    const char* caso;
    std::vector<std::string> archivos;
    std::vector<std::string> opciones;
    bool esperado;
  };
  const Caso casos[] = {
      {"UDF con su puente ISO 9660", kWindows, {"-udf", "-J", "-r"}, true},
      {"ISO 9660 con Joliet", kWindows, {"-J"}, true},
      {"ISO 9660 sin extensiones (nombres 8.3)", {"BOOTMGR", "SOURCES/INSTALL.WIM"}, {}, true},
      {"install.esd en lugar de install.wim", {"bootmgr", "sources/install.esd"}, {"-udf", "-J"}, true},
      {"mayúsculas y minúsculas mezcladas", {"BootMgr", "Sources/Install.Wim"}, {"-udf", "-J", "-r"}, true},
      {"sin bootmgr", {"sources/install.wim", "boot/grub/grub.cfg"}, {"-udf", "-J", "-r"}, false},
      {"sin install.wim", {"bootmgr", "sources/boot.wim"}, {"-udf", "-J", "-r"}, false},
      {"install.wim fuera de sources", {"bootmgr", "install.wim"}, {"-udf", "-J", "-r"}, false},
      {"install.wim es una carpeta", {"bootmgr", "sources/install.wim/"}, {"-udf", "-J", "-r"}, false},
      {"bootmgr es una carpeta", {"bootmgr/", "sources/install.wim"}, {"-udf", "-J", "-r"}, false},
      {"una ISO de Linux",
       {"casper/vmlinuz", "boot/grub/grub.cfg", "EFI/BOOT/BOOTX64.EFI"},
       {"-J", "-r"},
       false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(windows(imagen(c.archivos, c.opciones)), c.esperado) << c.caso;
  }
}

// A Windows installer keeps its files in UDF and only a README in ISO 9660: each tree must be enough
// on its own, so one of them is blanked at a time.
TEST_F(DirectorioOptico, CadaSistemaDeArchivosBastaSolo) {
  const std::vector<std::string> kWindows = {"bootmgr", "sources/install.wim"};
  const auto solo_udf = imagen(kWindows, {"-udf", "-J", "-r"});
  borrar_bytes(solo_udf, 16 * kSector, 2 * kSector);  // the primary and Joliet volume descriptors
  EXPECT_TRUE(windows(solo_udf));

  const auto solo_iso = imagen(kWindows, {"-udf", "-J", "-r"});
  borrar_bytes(solo_iso, 256 * kSector, kSector);  // the UDF anchor
  EXPECT_TRUE(windows(solo_iso));

  const auto ninguno = imagen(kWindows, {"-udf", "-J", "-r"});
  borrar_bytes(ninguno, 16 * kSector, 2 * kSector);
  borrar_bytes(ninguno, 256 * kSector, kSector);
  EXPECT_FALSE(windows(ninguno));
}

// A cut download or any file that is no optical image holds no installer, and says nothing worse.
TEST_F(DirectorioOptico, LoQueNoEsUnaImagenEnteraNoEsInstalador) {
  const auto entera = imagen({"bootmgr", "sources/install.wim"}, {"-udf", "-J", "-r"});
  for (const std::uintmax_t largo :
       {std::uintmax_t{0}, std::uintmax_t{17} * 2048, std::uintmax_t{257} * 2048}) {
    const auto cortada = tmp_.ruta() / ("cortada" + std::to_string(largo) + ".iso");
    fs::copy_file(entera, cortada);
    fs::resize_file(cortada, largo);
    EXPECT_FALSE(windows(cortada)) << largo;
  }
  escribir_archivo(tmp_.ruta() / "texto.iso", std::string(600'000, 'x'));
  EXPECT_FALSE(windows(tmp_.ruta() / "texto.iso"));

  const auto falta = es_instalador_windows(tmp_.ruta() / "no-esta.iso");
  ASSERT_FALSE(falta.has_value());
  EXPECT_EQ(falta.error(), "No such file or directory (os error 2)");
  const auto carpeta = es_instalador_windows(tmp_.ruta());
  ASSERT_FALSE(carpeta.has_value());
  EXPECT_EQ(carpeta.error(), "no es un archivo común");
}

}  // namespace
}  // namespace vorlane
