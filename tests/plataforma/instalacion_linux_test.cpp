// The Linux forms of the installer operations: partition names, parted's layout, finding an ISO that
// is already mounted, mounting the ISO held open on a loop device of its own, and the real split tool.
#include "plataforma/linux/textos/instalacion_linux.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/montajes.h"
#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "plataforma/archivo.h"
#include "plataforma/herramientas.h"
#include "plataforma/instalacion.h"

namespace vorlane::plataforma {
namespace {

namespace fs = std::filesystem;
using prueba::leer_archivo;
using ::testing::ElementsAre;

TEST(NombreParticion, SigueLaReglaDelKernel) {
  EXPECT_EQ(nombre_particion("sdb", 1), "sdb1");
  EXPECT_EQ(nombre_particion("sdaa", 1), "sdaa1");
  EXPECT_EQ(nombre_particion("mmcblk0", 1), "mmcblk0p1");
  EXPECT_EQ(nombre_particion("nvme0n1", 1), "nvme0n1p1");
  EXPECT_EQ(nombre_particion("loop3", 1), "loop3p1");
}

TEST(ArgumentosParted, UnaParticionActivaFat32LbaDesde1MiB) {
  EXPECT_THAT(argumentos_parted("/dev/sdb", 32'000'000'000ULL),
              ElementsAre("-s", "/dev/sdb", "mklabel", "msdos", "mkpart", "primary", "fat32", "1MiB", "100%",
                          "set", "1", "boot", "on", "set", "1", "lba", "on"));
  // 30000 MiB long: it ends at 30001 MiB.
  EXPECT_THAT(argumentos_parted("/dev/sdb", 32'000'000'001ULL),
              ElementsAre("-s", "/dev/sdb", "mklabel", "msdos", "mkpart", "primary", "fat32", "1MiB",
                          "30001MiB", "set", "1", "boot", "on", "set", "1", "lba", "on"));
}

TEST(PendriveComoNuevo, Fat32HastaTreintaYDosGibYExfatPorEncima) {
  struct Caso {
    std::uint64_t tamano;
    SistemaArchivos sistema;
    std::vector<std::string> parted;
    Formateo formateo;
  };
  const std::vector<std::string> fat32 = {"-s",      "/dev/sdb", "mklabel", "msdos", "mkpart",
                                          "primary", "fat32",    "1MiB",    "100%",  "set",
                                          "1",       "lba",      "on"};
  const std::vector<std::string> exfat = {"-s",      "/dev/sdb", "mklabel", "msdos", "mkpart",
                                          "primary", "ntfs",     "1MiB",    "100%"};
  const Formateo mkfs_fat{"mkfs.fat", {"-F", "32", "-n", "PENDRIVE", "/dev/sdb1"}};
  const Formateo mkfs_exfat{"mkfs.exfat", {"-L", "PENDRIVE", "/dev/sdb1"}};
  const Caso casos[] = {
      {16'000'000'000ULL, SistemaArchivos::fat32, fat32, mkfs_fat},
      {32ULL << 30, SistemaArchivos::fat32, fat32, mkfs_fat},
      {(32ULL << 30) + 1, SistemaArchivos::exfat, exfat, mkfs_exfat},
      {256'060'514'304ULL, SistemaArchivos::exfat, exfat, mkfs_exfat},
  };
  for (const auto& caso : casos) {
    const auto sistema = sistema_archivos_pendrive(caso.tamano);
    EXPECT_EQ(sistema, caso.sistema) << caso.tamano;
    EXPECT_EQ(argumentos_parted_pendrive("/dev/sdb", sistema), caso.parted) << caso.tamano;
    EXPECT_EQ(formateo_pendrive("/dev/sdb1", sistema), caso.formateo) << caso.tamano;
  }
}

TEST(MontajeDeIso, EncuentraDondeEstaMontadaUnaIsoYaAdjunta) {
  const std::string mountinfo =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "40 22 7:1 / /media/ana/CCCOMA\\040X64 ro,nosuid shared:20 - udf /dev/loop1 ro,iocharset=utf8\n"
      "41 22 7:1 / /mnt/otra ro shared:21 - udf /dev/loop1 ro\n"
      "42 22 7:2 / /mnt/loop2 ro shared:22 - iso9660 /dev/loop2 ro\n"
      "43 22 0:60 / /home/eva/falsa rw - tmpfs /dev/loop3 rw\n";
  // The ISO is inode 1234 of the file system 254:0.
  const IdentidadArchivo iso{254, 0, 1234};
  struct Caso {
    std::string losetup;
    std::optional<std::string> punto;
  };
  const Caso casos[] = {
      // losetup's own alignment.
      {"  7:1        254:0   1234\n", "/media/ana/CCCOMA X64"},
      {"  7:7        254:0   1234\n  7:1        254:0   1234\n", "/media/ana/CCCOMA X64"},  // attached twice
      {"  7:7        254:0   1234\n", std::nullopt},  // attached, not mounted
      {"", std::nullopt},                             // not attached
      // Another file: the same inode on another file system, another inode on the same one.
      {"  7:1        254:1   1234\n  7:2          0:45  1234\n", std::nullopt},
      {"  7:1        254:0   1235\n  7:1        254:0  12345\n", std::nullopt},
      // Lines that are not losetup's three columns.
      {"7:1 254:0\n7:1 254:0 1234 /iso\n7: 254:0 1234\n7:1a 254:0 1234\n/dev/loop1 254:0 1234\n"
       "7:1 254:0 -1234\n7:1 254:0 99999999999999999999999\n",
       std::nullopt},
      {"\t7:2\t254:0\t1234\r\n", "/mnt/loop2"},
      // Something mounted with the loop device's name as its source text is not the ISO.
      {"  7:3        254:0   1234\n", std::nullopt},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(montaje_de_iso(bucles_del_archivo(caso.losetup, iso), mountinfo), caso.punto) << caso.losetup;
  }
}

// The ISO held open is what is mounted, whatever its path names by then. The stand-in mount keeps
// what the device it is given holds (this kernel mounts no ISO 9660) and logs its call; umount empties
// the folder again.
class IsoDelArchivoAbierto : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "los dispositivos de bucle necesitan root";
    fs::create_directories(tmp_);
    const std::string estado = "estado='" + temporal_.ruta().string() + "'\n";
    sustitutos_.poner("mount", estado + R"sh(for a do dispositivo=$carpeta; carpeta=$a; done
echo "mount $*" >> "$estado/registro"
[ -f "$estado/falla" ] && { echo "mount: $carpeta: wrong fs type" >&2; exit 32; }
cat "$dispositivo" > "$estado/visto")sh");
    sustitutos_.poner("umount", estado + "echo \"umount $*\" >> \"$estado/registro\"");
  }

  // The calls to the stand-ins.
  std::vector<std::string> registro() const {
    const std::string texto = leer_archivo(temporal_ / "registro");
    std::vector<std::string> lista;
    for (const auto linea : lineas(texto)) lista.emplace_back(linea);
    return lista;
  }

  // The device in a logged "mount -o {options} {device} {folder}".
  static std::string dispositivo_de(const std::string& llamada) {
    std::istringstream palabras(llamada);
    std::string palabra;
    for (int i = 0; i < 4; ++i) palabras >> palabra;
    return palabra;
  }

  // Whether the loop device `ruta` ("/dev/loop3") reads no file any more: it was let go when its last
  // holder closed it, which the kernel may finish a moment later.
  static bool suelto(const std::string& ruta) {
    const fs::path respaldo = "/sys/block/" + fs::path(ruta).filename().string() + "/loop/backing_file";
    for (int i = 0; i < 100 && fs::exists(respaldo); ++i) ::usleep(50'000);
    return !fs::exists(respaldo);
  }

  prueba::CarpetaTemporal temporal_;
  fs::path tmp_ = temporal_ / "tmp";
  fs::path iso_ = temporal_ / "win.iso";
  prueba::Sustitutos sustitutos_;
  prueba::VariableEntorno tmpdir_{"TMPDIR", tmp_.string()};
  prueba::DesmontarDebajo desmontar_{temporal_.ruta()};
};

const std::string kIsoOriginal = prueba::imagen_de(65536, 1);
const std::string kOtraIso = prueba::imagen_de(65536, 2);

TEST_F(IsoDelArchivoAbierto, SeMontaElArchivoAbiertoAunqueSuRutaYaNombreOtro) {
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> cambiar;  // what happens to the path after it was opened
  };
  const Caso casos[] = {
      {"sin cambios", [](const fs::path&) {}},
      {"renombrada y sustituida",
       [](const fs::path& ruta) {
         fs::rename(ruta, ruta.string() + ".vieja");
         prueba::escribir_archivo(ruta, kOtraIso);
       }},
      {"borrada y sustituida",
       [](const fs::path& ruta) {
         fs::remove(ruta);
         prueba::escribir_archivo(ruta, kOtraIso);
       }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    prueba::escribir_archivo(iso_, kIsoOriginal);
    fs::remove(temporal_ / "registro");
    auto abierta = Archivo::abrir_lectura_sin_enlaces(iso_);
    ASSERT_TRUE(abierta) << abierta.error();
    caso.cambiar(iso_);
    std::string bucle;
    {
      auto iso = IsoMontada::montar(*abierta, iso_);
      ASSERT_TRUE(iso) << iso.error();
      EXPECT_TRUE(leer_archivo(temporal_ / "visto") == kIsoOriginal);
      const auto llamadas = registro();
      ASSERT_EQ(llamadas.size(), 1u);
      EXPECT_THAT(llamadas[0], ::testing::MatchesRegex("mount -o ro,nosuid,nodev,noexec /dev/loop[0-9]+ " +
                                                       tmp_.string() + "/vorlane-usb-[0-9]+-iso-.*"));
      EXPECT_EQ(llamadas[0].substr(llamadas[0].rfind(' ') + 1), iso->raiz().string());
      bucle = dispositivo_de(llamadas[0]);
    }
    EXPECT_THAT(registro(), ElementsAre(::testing::_, ::testing::StartsWith("umount ")));
    // Nothing mounted it for real: the device went with the program's last hold on it.
    EXPECT_TRUE(suelto(bucle)) << bucle;
    EXPECT_TRUE(fs::is_empty(tmp_));
    fs::remove(temporal_ / "win.iso.vieja");
  }
}

TEST_F(IsoDelArchivoAbierto, UnaIsoQueNoSeMontaSueltaElBucleYLaCarpeta) {
  prueba::escribir_archivo(iso_, kIsoOriginal);
  prueba::escribir_archivo(temporal_ / "falla", "");
  auto abierta = Archivo::abrir_lectura_sin_enlaces(iso_);
  ASSERT_TRUE(abierta) << abierta.error();
  const auto iso = IsoMontada::montar(*abierta, iso_);
  ASSERT_FALSE(iso);
  EXPECT_THAT(iso.error(),
              ::testing::MatchesRegex("No se pudo abrir la ISO para leer sus archivos: .* No se tocó nada\\. "
                                      "\\(Detalle: mount falló: mount: .*: wrong fs type\\)"));
  const auto llamadas = registro();
  ASSERT_EQ(llamadas.size(), 1u);
  EXPECT_TRUE(suelto(dispositivo_de(llamadas[0]))) << llamadas[0];
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// An ISO the user mounted (here an ext4 volume, which this kernel mounts, through mount's own loop
// device) is used where it is when it is the very file held open, and only then: a loop device over
// another file at the same path is not the ISO.
TEST_F(IsoDelArchivoAbierto, UnaIsoYaMontadaSeHallaPorSuInodoNoPorSuRuta) {
  const fs::path volumen = temporal_ / "volumen.ext4";
  prueba::escribir_archivo(volumen, "");
  fs::resize_file(volumen, 8ULL << 20);
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", volumen.string()});
  const fs::path montada = temporal_ / "montada";
  fs::create_directories(montada);
  // The user's mount, made with the real tool from the path of the moment.
  const auto montar_del_usuario = [&] {
    prueba::ejecutar_o_lanzar("/usr/bin/mount", {"-o", "loop,ro", iso_.string(), montada.string()});
  };

  {
    SCOPED_TRACE("el archivo montado, cuya ruta nombra ya otro");
    fs::copy_file(volumen, iso_);
    montar_del_usuario();
    auto abierta = Archivo::abrir_lectura_sin_enlaces(iso_);
    ASSERT_TRUE(abierta) << abierta.error();
    fs::rename(iso_, temporal_ / "movida.iso");
    prueba::escribir_archivo(iso_, kOtraIso);
    {
      auto iso = IsoMontada::montar(*abierta, iso_);
      ASSERT_TRUE(iso) << iso.error();
      EXPECT_EQ(iso->raiz(), montada);
      EXPECT_FALSE(fs::exists(temporal_ / "registro"));  // no mount of its own
    }
    EXPECT_FALSE(prueba::esta_montado(montada));  // let go at the end, as the program's own
    fs::remove(iso_);
  }
  {
    SCOPED_TRACE("otro archivo en la ruta que el montaje del usuario muestra");
    prueba::escribir_archivo(iso_, kIsoOriginal);
    auto abierta = Archivo::abrir_lectura_sin_enlaces(iso_);
    ASSERT_TRUE(abierta) << abierta.error();
    fs::rename(iso_, temporal_ / "original.iso");
    fs::copy_file(volumen, iso_);
    montar_del_usuario();
    {
      auto iso = IsoMontada::montar(*abierta, iso_);
      ASSERT_TRUE(iso) << iso.error();
      EXPECT_NE(iso->raiz(), montada);
      EXPECT_TRUE(leer_archivo(temporal_ / "visto") == kIsoOriginal);
    }
    EXPECT_TRUE(prueba::esta_montado(montada));  // the user's mount of the other file stays
  }
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST(DividirWim, LaHerramientaRealDivideYSuFalloLlegaConSuMensaje) {
  prueba::CarpetaTemporal temporal;
  std::filesystem::create_directories(temporal / "arbol");
  prueba::escribir_archivo(temporal / "arbol/a.txt", "hola");
  const auto wim = temporal / "install.wim";
  ASSERT_TRUE(
      ejecutar("wimlib-imagex", {"capture", (temporal / "arbol").string(), wim.string()}).has_value());
  std::filesystem::create_directories(temporal / "usb/sources");

  const auto r = dividir_wim(wim, temporal / "usb/sources/install.swm");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_GT(std::filesystem::file_size(temporal / "usb/sources/install.swm"), 0u);

  const auto mal = dividir_wim(temporal / "no-existe.wim", temporal / "usb/sources/otra.swm");
  ASSERT_FALSE(mal.has_value());
  EXPECT_THAT(mal.error(), ::testing::StartsWith("wimlib-imagex falló: "));
  EXPECT_THAT(mal.error(), ::testing::HasSubstr("no-existe.wim"));
}

}  // namespace
}  // namespace vorlane::plataforma
