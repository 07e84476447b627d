#include "ayudante/disco.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "apoyo/bucle.h"
#include "apoyo/sustitutos.h"
#include "plataforma/dispositivo.h"
#include "plataforma/linux/textos/montajes.h"
#include "plataforma/windows/textos/disco_windows.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using prueba::DispositivoBucle;
using prueba::leer_archivo;
using prueba::Sustitutos;

const char kNoListado[] =
    "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.";
// A name that no real disk has, so that a stand-in wipefs is the only thing that ever sees it.
const char kDiscoFicticio[] = "vorlaneprueba0";

Disco disco(const std::string& id, const std::string& nombre = "Pendrive") {
  return {id, nombre, 1000, "Disco " + id};
}

TEST(BuscarDisco, ComparaElIdByteAByte) {
  const Resultado<std::vector<Disco>> lista =
      std::vector<Disco>{disco("sdb", "primero"), disco("3"), disco("sdb", "segundo")};
  struct Caso {
    std::string id;
    Resultado<Disco> esperado;
  };
  const Caso casos[] = {
      {"sdb", disco("sdb", "primero")},  // the first match in list order
      {"3", disco("3")},
      {"03", fallo(kNoListado)},
      {"+3", fallo(kNoListado)},
      {"SDB", fallo(kNoListado)},
      {"sdb ", fallo(kNoListado)},
      {"", fallo(kNoListado)},
  };
  for (const auto& caso : casos) EXPECT_EQ(buscar_disco_en(lista, caso.id), caso.esperado) << caso.id;

  EXPECT_EQ(buscar_disco_en(std::vector<Disco>{}, "sdb"), fallo(kNoListado));
  EXPECT_EQ(buscar_disco_en(fallo("lsblk falló: x"), "sdb"), fallo("lsblk falló: x"));
}

TEST(FormasWindows, NumeroDeDisco) {
  struct Caso {
    const char* id;
    std::optional<std::uint32_t> numero;
  };
  const Caso casos[] = {
      {"3", 3},
      {"+3", 3},
      {"03", 3},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"3 ", std::nullopt},
      {" 3", std::nullopt},
      {"3a", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& caso : casos)
    EXPECT_EQ(plataforma::windows::numero_disco(caso.id), caso.numero) << caso.id;
}

TEST(FormasWindows, TextosParaLasHerramientas) {
  using namespace plataforma::windows;
  EXPECT_EQ(
      guion_liberar_volumenes(3),
      "Get-CimInstance Win32_DiskDrive -Filter 'Index=3' | Get-CimAssociatedInstance -ResultClassName "
      "Win32_DiskPartition | Get-CimAssociatedInstance -ResultClassName Win32_LogicalDisk | ForEach-Object "
      "{ mountvol $_.DeviceID /p | Out-Null }");
  EXPECT_EQ(guion_borrar_disco(12), "select disk 12\nclean\nrescan\nexit\n");
  EXPECT_EQ(guion_reescanear(), "rescan\nexit\n");
  EXPECT_EQ(nombre_dispositivo(4294967295u), "\\\\.\\PhysicalDrive4294967295");
}

TEST(PuntosMontaje, LosDelDiscoYSusParticionesDelMasAnidadoAlPrimero) {
  const std::string mountinfo =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "40 22 8:17 / /media/ana/USB\\040DISK rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
      "41 40 8:18 / /media/ana/USB\\040DISK/dentro rw - ext4 /dev/sdb2 rw\n"
      "42 22 0:45 / /media/ana/btrfs rw - btrfs /dev/sdb3 rw\n"
      "43 22 8:33 / /media/ana/otro rw - vfat /dev/sdc1 rw\n"
      "44 22 8:16 /sub /srv/sin\\011opcionales rw - ext4 /dev/sdb rw\n"
      "linea rota\n";
  EXPECT_EQ(
      plataforma::puntos_montaje(mountinfo, {"8:16", "8:17", "8:18"}, {"/dev/sdb", "/dev/sdb1", "/dev/sdb3"}),
      (std::vector<std::string>{"/srv/sin\topcionales", "/media/ana/btrfs", "/media/ana/USB DISK/dentro",
                                "/media/ana/USB DISK"}));
  EXPECT_TRUE(plataforma::puntos_montaje(mountinfo, {"8:48"}, {"/dev/sdd"}).empty());
}

// A stand-in wipefs that fails its first `fallos` runs and records every argument line it gets.
class BorrarDiscoTest : public ::testing::Test {
 protected:
  void wipefs_que_falla(int fallos) {
    sustitutos_.poner("wipefs", "echo \"$*\" >> '" + registro_.string() + "'\n" + "n=$(wc -l < '" +
                                    registro_.string() + "')\n" + "if [ \"$n\" -le " +
                                    std::to_string(fallos) +
                                    " ]; then echo \"ocupado $n\" >&2; exit 1; fi\n");
  }
  std::string llamadas() const { return leer_archivo(registro_); }
  Esperar esperar() {
    return [this](std::chrono::milliseconds d) { esperas_.push_back(d); };
  }

  Sustitutos sustitutos_;
  std::filesystem::path registro_ = sustitutos_.carpeta() / "llamadas";
  std::vector<std::chrono::milliseconds> esperas_;
};

TEST_F(BorrarDiscoTest, ReintentaHastaCuatroVecesConTresSegundosEntreIntentos) {
  struct Caso {
    int fallos;
    Resultado<void> esperado;
    std::vector<std::chrono::milliseconds> esperas;
  };
  const auto linea = std::string("--all --force /dev/") + kDiscoFicticio + "\n";
  const Caso casos[] = {
      {0, {}, {}},
      {2, {}, {3s, 3s}},
      {3, {}, {3s, 3s, 3s}},
      {4,
       fallo(
           "No se pudo borrar el pendrive (¿hay una ventana o programa usándolo?). wipefs falló: ocupado 4"),
       {3s, 3s, 3s}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.fallos);
    std::filesystem::remove(registro_);
    esperas_.clear();
    wipefs_que_falla(caso.fallos);
    EXPECT_EQ(borrar_disco(kDiscoFicticio, esperar()), caso.esperado);
    EXPECT_EQ(esperas_, caso.esperas);
    std::string esperadas;
    for (int i = 0; i < std::min(caso.fallos + 1, 4); ++i) esperadas += linea;
    EXPECT_EQ(llamadas(), esperadas);
  }
}

TEST_F(BorrarDiscoTest, UnIdInvalidoNoLlegaANingunaHerramienta) {
  wipefs_que_falla(0);
  const std::string invalidos[] = {"",    "sd b",       "../sda", "sda/",
                                   "SDA", "sdb;reboot", "-sda",   std::string(33, 'a')};
  for (const auto& id : invalidos) {
    EXPECT_EQ(borrar_disco(id, esperar()), fallo("disco inválido")) << id;
    const auto abierto = abrir_disco(id, esperar());
    ASSERT_FALSE(abierto.has_value()) << id;
    EXPECT_EQ(abierto.error(), "disco inválido") << id;
  }
  EXPECT_FALSE(std::filesystem::exists(registro_));
  EXPECT_TRUE(esperas_.empty());
  EXPECT_TRUE(plataforma::id_disco_valido(std::string(32, 'a')));
  EXPECT_TRUE(plataforma::id_disco_valido("mmcblk0"));
}

TEST_F(BorrarDiscoTest, AbrirBorraEsperaDosSegundosYDaElErrorDelSistema) {
  wipefs_que_falla(0);
  const auto abierto = abrir_disco(kDiscoFicticio, esperar());
  ASSERT_FALSE(abierto.has_value());
  EXPECT_EQ(abierto.error(), "No se pudo abrir el pendrive: No such file or directory (os error 2)");
  EXPECT_EQ(esperas_, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_EQ(llamadas(), std::string("--all --force /dev/") + kDiscoFicticio + "\n");

  // A failed erase stops before the wait and the open.
  std::filesystem::remove(registro_);
  esperas_.clear();
  wipefs_que_falla(4);
  const auto sin_borrar = abrir_disco(kDiscoFicticio, esperar());
  ASSERT_FALSE(sin_borrar.has_value());
  EXPECT_EQ(sin_borrar.error(),
            "No se pudo borrar el pendrive (¿hay una ventana o programa usándolo?). wipefs falló: ocupado 4");
  EXPECT_EQ(esperas_, (std::vector<std::chrono::milliseconds>{3s, 3s, 3s}));
}

// 4096-aligned, as the writer's block buffer.
struct LiberarAlineado {
  void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{4096}); }
};

class DiscoCrudoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  }
  prueba::CarpetaTemporal carpeta_;
};

// A pendrive whose file system is mounted: the release unmounts it, so that the exclusive open, which
// a mounted disk refuses, goes through.
TEST_F(DiscoCrudoTest, LiberarDesmontaLoQueImpideAbrirlo) {
  DispositivoBucle bucle(carpeta_ / "disco.img", 8 << 20);
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", bucle.ruta()});
  const auto punto = carpeta_ / "montado";
  std::filesystem::create_directory(punto);
  prueba::ejecutar_o_lanzar("mount", {bucle.ruta(), punto.string()});

  const auto ocupado = plataforma::abrir_disco_crudo(bucle.nombre());
  ASSERT_FALSE(ocupado.has_value());
  EXPECT_EQ(ocupado.error(), "Device or resource busy (os error 16)");

  plataforma::liberar_volumenes(bucle.nombre());
  EXPECT_EQ(leer_archivo("/proc/self/mountinfo").find(punto.string()), std::string::npos);
  EXPECT_TRUE(plataforma::abrir_disco_crudo(bucle.nombre()).has_value());
}

// Writes of 512 bytes must work whatever the device's logical sector, and change only those bytes.
TEST_F(DiscoCrudoTest, EscribeSectoresDe512EnCualquierDispositivo) {
  for (const unsigned sector : {512u, 4096u}) {
    SCOPED_TRACE(sector);
    DispositivoBucle bucle(carpeta_ / ("disco" + std::to_string(sector)), 1 << 20, '\xAA', sector);
    auto disco = plataforma::abrir_disco_crudo(bucle.nombre());
    ASSERT_TRUE(disco.has_value()) << disco.error();
    std::unique_ptr<std::byte[], LiberarAlineado> buffer(
        static_cast<std::byte*>(::operator new[](4096, std::align_val_t{4096})));
    std::memset(buffer.get(), 0x11, 4096);
    auto escrito = disco->escribir_todo(std::span<const std::byte>(buffer.get(), 512));
    ASSERT_TRUE(escrito.has_value()) << escrito.error();
    ASSERT_TRUE(disco->sincronizar().has_value());
    ASSERT_TRUE(disco->cerrar().has_value());
    EXPECT_EQ(bucle.contenido(), std::string(512, '\x11') + std::string((1 << 20) - 512, '\xAA'));
  }
}

}  // namespace
}  // namespace vorlane
