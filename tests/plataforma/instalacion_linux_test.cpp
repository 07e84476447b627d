// The Linux forms of the installer operations: partition names, parted's layout, finding an ISO that
// is already mounted, and the real split tool.
#include "plataforma/linux/textos/instalacion_linux.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/sustitutos.h"
#include "plataforma/herramientas.h"
#include "plataforma/instalacion.h"

namespace vorlane::plataforma {
namespace {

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
      "42 22 7:2 / /mnt/loop2 ro shared:22 - iso9660 /dev/loop2 ro\n";
  struct Caso {
    std::string losetup;
    std::optional<std::string> punto;
  };
  const Caso casos[] = {
      {"/dev/loop1\n", "/media/ana/CCCOMA X64"},
      {"/dev/loop7\n/dev/loop1\n", "/media/ana/CCCOMA X64"},  // attached twice, mounted from one
      {"/dev/loop7\n", std::nullopt},                         // attached, not mounted
      {"", std::nullopt},                                     // not attached
      {"/dev/loop\n", std::nullopt},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(montaje_de_iso(caso.losetup, mountinfo), caso.punto) << caso.losetup;
  }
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
