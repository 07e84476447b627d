#include "ayudante/disco.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "apoyo/bucle.h"
#include "apoyo/montaje_tmpfs.h"
#include "apoyo/montajes.h"
#include "apoyo/sustitutos.h"
#include "plataforma/dispositivo.h"
#include "plataforma/linux/desmontaje.h"
#include "plataforma/linux/textos/montajes.h"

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

TEST(PuntosMontaje, LosDelDiscoYSusParticionesDelMasAnidadoAlPrimero) {
  // Matched by device number only: whoever mounts a file system picks its source text, so a tmpfs or a
  // FUSE mount that calls itself /dev/sdb1, and a file system with a device number of its own (0:45),
  // are never taken for the disk's.
  const std::string mountinfo =
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "40 22 8:17 / /media/ana/USB\\040DISK rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
      "41 40 8:18 / /media/ana/USB\\040DISK/dentro rw - ext4 /dev/sdb2 rw\n"
      "42 22 0:45 / /media/ana/btrfs rw - btrfs /dev/sdb3 rw\n"
      "43 22 8:33 / /media/ana/otro rw - vfat /dev/sdc1 rw\n"
      "44 22 8:16 /sub /srv/sin\\011opcionales rw - ext4 /dev/sdb rw\n"
      "45 22 0:51 / /home/eva/falso rw - tmpfs /dev/sdb1 rw\n"
      "46 22 0:52 / /home/eva/fuse rw - fuse.falso /dev/sdb rw\n"
      "linea rota\n";
  EXPECT_EQ(plataforma::puntos_montaje(mountinfo, {"8:16", "8:17", "8:18"}),
            (std::vector<std::string>{"/srv/sin\topcionales", "/media/ana/USB DISK/dentro",
                                      "/media/ana/USB DISK"}));
  EXPECT_TRUE(plataforma::puntos_montaje(mountinfo, {"8:48"}).empty());
}

// 4096-aligned, as the writer's block buffer.
struct LiberarAlineado {
  void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{4096}); }
};

constexpr std::uint64_t kMiB = 1 << 20;

// Another program's exclusive hold on a device, as a file manager or a partition tool keeps one.
class Retencion {
 public:
  explicit Retencion(const std::string& ruta) : fd_(::open(ruta.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC)) {}
  ~Retencion() { soltar(); }
  Retencion(const Retencion&) = delete;
  Retencion& operator=(const Retencion&) = delete;
  bool tomada() const { return fd_ >= 0; }
  void soltar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Erasing and opening real loop devices; each test makes its own over a file in a temporary folder.
class DiscoCrudoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  }
  // A device of 4 MiB whose every byte is 0xAA, and its identity as the check records it.
  DispositivoBucle& bucle() {
    if (!bucle_) {
      bucle_.emplace(carpeta_ / "disco.img", 4 * kMiB, '\xAA');
      auto identidad = plataforma::identidad_disco(bucle_->nombre());
      if (!identidad) throw std::runtime_error(identidad.error());
      identidad_ = *identidad;
    }
    return *bucle_;
  }
  Esperar esperar() {
    return [this](std::chrono::milliseconds d) {
      esperas_.push_back(d);
      if (al_esperar_) al_esperar_();
    };
  }

  prueba::CarpetaTemporal carpeta_;
  std::optional<DispositivoBucle> bucle_;
  plataforma::IdentidadDisco identidad_;
  std::vector<std::chrono::milliseconds> esperas_;
  std::function<void()> al_esperar_;
};

// The failure text, or nothing on success.
template <class T>
std::string error_de(const Resultado<T>& resultado) {
  return resultado ? std::string() : resultado.error();
}

const char kOcupado[] = "No se pudo borrar el pendrive (¿hay una ventana o programa usándolo?). ";

// While another program holds the disk, no attempt changes a byte; once it lets go, the next attempt
// erases the partition table area at the start and at the end and nothing else.
TEST_F(DiscoCrudoTest, UnDiscoRetenidoNoSeBorraYSeReintentaCuatroVeces) {
  struct Caso {
    std::optional<std::size_t> soltar_tras;  // waits after which the other program lets go
    std::vector<std::chrono::milliseconds> esperas;
  };
  const Caso casos[] = {
      {0, {}},
      {2, {3s, 3s}},
      {3, {3s, 3s, 3s}},
      {std::nullopt, {3s, 3s, 3s}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.soltar_tras ? std::to_string(*caso.soltar_tras) : "nunca");
    bucle_.reset();
    esperas_.clear();
    const std::string antes = bucle().contenido();
    Retencion otro(bucle().ruta());
    ASSERT_TRUE(otro.tomada());
    if (caso.soltar_tras == 0u) otro.soltar();
    al_esperar_ = [&] {
      if (caso.soltar_tras == esperas_.size()) otro.soltar();
    };
    const auto borrado = borrar_disco(bucle().nombre(), identidad_, esperar());
    EXPECT_EQ(esperas_, caso.esperas);
    if (!caso.soltar_tras) {
      ASSERT_FALSE(borrado.has_value());
      EXPECT_EQ(borrado.error(), std::string(kOcupado) + "Device or resource busy (os error 16)");
      EXPECT_TRUE(bucle().contenido() == antes);
      continue;
    }
    ASSERT_TRUE(borrado.has_value()) << borrado.error();
    // The erase keeps the disk: nobody else can take it exclusively until the hold is dropped.
    EXPECT_FALSE(Retencion(bucle().ruta()).tomada());
    const std::string despues = bucle().contenido();
    EXPECT_TRUE(despues == std::string(kMiB, '\0') + std::string(2 * kMiB, '\xAA') + std::string(kMiB, '\0'));
  }
}

// A volume that cannot be unmounted (a program keeps a file open on it) keeps the disk busy: four
// attempts, and not a byte changed.
TEST_F(DiscoCrudoTest, UnVolumenQueNoSeDesmontaCuentaComoOcupado) {
  prueba::ejecutar_o_lanzar("mkfs.ext4",
                            {"-q", "-E", "lazy_itable_init=0,lazy_journal_init=0", bucle().ruta()});
  const auto punto = carpeta_ / "montado";
  std::filesystem::create_directory(punto);
  prueba::ejecutar_o_lanzar("mount", {bucle().ruta(), punto.string()});
  prueba::escribir_archivo(punto / "abierto.txt", "en uso");
  prueba::ejecutar_o_lanzar("sync", {});
  const std::string antes = bucle().contenido();
  {
    const int abierto = ::open((punto / "abierto.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(abierto, 0);
    const auto borrado = borrar_disco(bucle().nombre(), identidad_, esperar());
    ::close(abierto);
    ASSERT_FALSE(borrado.has_value());
    EXPECT_EQ(borrado.error(), std::string(kOcupado) + "Device or resource busy (os error 16)");
  }
  EXPECT_EQ(esperas_, (std::vector<std::chrono::milliseconds>{3s, 3s, 3s}));
  EXPECT_TRUE(bucle().contenido() == antes);
  EXPECT_TRUE(prueba::esta_montado(punto));
  prueba::ejecutar_o_lanzar("umount", {punto.string()});
}

// Only the disk's own file systems are unmounted, found by device number: a tmpfs whose source text
// reads as the pendrive stays where it is, while the pendrive's real volume goes.
TEST_F(DiscoCrudoTest, SoloSeDesmontaLoQueEsDelDisco) {
  prueba::ejecutar_o_lanzar("mkfs.ext4",
                            {"-q", "-E", "lazy_itable_init=0,lazy_journal_init=0", bucle().ruta()});
  const auto real = carpeta_ / "real";
  std::filesystem::create_directory(real);
  prueba::ejecutar_o_lanzar("mount", {bucle().ruta(), real.string()});
  prueba::DesmontarDebajo al_final(carpeta_.ruta());
  const auto falso = carpeta_ / "falso";
  prueba::MontajeDeUsuario impostor(bucle().ruta(), falso);
  ASSERT_TRUE(impostor.montado());
  ASSERT_TRUE(prueba::esta_montado(falso));

  EXPECT_TRUE(plataforma::liberar_volumenes(bucle().nombre()).has_value());
  EXPECT_FALSE(prueba::esta_montado(real));
  EXPECT_TRUE(prueba::esta_montado(falso));
}

// The path of a mount is not trusted once read: with a folder on the way swapped for a link to another
// file system's folder, nothing is unmounted, neither the other file system nor the pendrive's.
TEST_F(DiscoCrudoTest, UnEnlaceCambiadoEnElCaminoNoSeSigue) {
  prueba::ejecutar_o_lanzar("mkfs.ext4",
                            {"-q", "-E", "lazy_itable_init=0,lazy_journal_init=0", bucle().ruta()});
  namespace fs = std::filesystem;
  prueba::DesmontarDebajo al_final(carpeta_.ruta());
  fs::create_directories(carpeta_ / "usuario/punto");
  fs::create_directories(carpeta_ / "otro/punto");
  prueba::ejecutar_o_lanzar("mount", {bucle().ruta(), (carpeta_ / "usuario/punto").string()});
  prueba::MontajeTmpfs otro(carpeta_ / "otro/punto", "size=1m");
  const auto numeros = plataforma::numeros_del_disco(bucle().nombre());
  ASSERT_FALSE(numeros.empty());

  // Read as the mount table gave it, then the folder on the way is moved and a link takes its place.
  const std::string leido = (carpeta_ / "usuario/punto").string();
  fs::rename(carpeta_ / "usuario", carpeta_ / "movido");
  fs::create_directory_symlink(carpeta_ / "otro", carpeta_ / "usuario");

  const auto r = plataforma::desmontar_de(leido, numeros);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), leido + ": Not a directory (os error 20)");
  EXPECT_TRUE(prueba::esta_montado(carpeta_ / "otro/punto"));
  EXPECT_TRUE(prueba::esta_montado(carpeta_ / "movido/punto"));

  // Reached without links, what is there is judged by its device number: the pendrive's volume goes,
  // another file system is left alone.
  EXPECT_TRUE(plataforma::desmontar_de((carpeta_ / "otro/punto").string(), numeros).has_value());
  EXPECT_TRUE(prueba::esta_montado(carpeta_ / "otro/punto"));
  EXPECT_TRUE(plataforma::desmontar_de((carpeta_ / "movido/punto").string(), numeros).has_value());
  EXPECT_FALSE(prueba::esta_montado(carpeta_ / "movido/punto"));
}

// The pendrive checked was pulled and another disk took its name: the identity recorded at the check
// no longer matches what opens, so nothing is touched, on either disk.
TEST_F(DiscoCrudoTest, OtroDiscoConElMismoNombreNoSeToca) {
  const auto identidad = identidad_;
  const auto primero = carpeta_ / "disco.img";
  const auto otro = carpeta_ / "otro.img";
  prueba::escribir_archivo(otro, std::string(4 * kMiB, '\xAA'));
  if (!bucle().poner_otro_disco(otro)) GTEST_SKIP() << "otra prueba tomó el nombre del dispositivo";

  const auto abierto = borrar_y_abrir_disco(bucle().nombre(), identidad, esperar());
  ASSERT_FALSE(abierto.has_value());
  EXPECT_EQ(abierto.error(), kNoListado);
  EXPECT_TRUE(esperas_.empty());
  EXPECT_TRUE(leer_archivo(otro) == std::string(4 * kMiB, '\xAA'));
  EXPECT_TRUE(leer_archivo(primero) == std::string(4 * kMiB, '\xAA'));

  // A disk that is gone altogether ends the same way.
  bucle().desconectar();
  const auto ausente = borrar_disco(bucle().nombre(), identidad, esperar());
  ASSERT_FALSE(ausente.has_value());
  EXPECT_EQ(ausente.error(), kNoListado);
}

// The id from the command line is checked once, where the helper looks the disk up: a bad one is
// refused before the listing tool runs (with no tool in PATH, reaching it would fail otherwise).
TEST_F(DiscoCrudoTest, UnIdInvalidoNoLlegaANingunaHerramienta) {
  Sustitutos sustitutos(true);
  const std::string invalidos[] = {"",    "sd b",       "../sda", "sda/",
                                   "SDA", "sdb;reboot", "-sda",   std::string(33, 'a')};
  for (const auto& id : invalidos) EXPECT_EQ(error_de(buscar_disco(id)), kNoListado) << id;
  EXPECT_TRUE(esperas_.empty());
  EXPECT_TRUE(plataforma::id_disco_valido(std::string(32, 'a')));
  EXPECT_TRUE(plataforma::id_disco_valido("mmcblk0"));
  EXPECT_EQ(error_de(identidad_de(disco(kDiscoFicticio))), kNoListado);
}

// The open erases, waits 2 seconds, and hands over the very descriptor it erased through.
TEST_F(DiscoCrudoTest, AbrirBorraEsperaDosSegundosYSigueRetenido) {
  auto abierto = borrar_y_abrir_disco(bucle().nombre(), identidad_, esperar());
  ASSERT_TRUE(abierto.has_value()) << abierto.error();
  EXPECT_EQ(esperas_, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_FALSE(Retencion(bucle().ruta()).tomada());
  ASSERT_TRUE(abierto->cerrar().has_value());
  EXPECT_TRUE(Retencion(bucle().ruta()).tomada());
}

// A pendrive whose file system is mounted: the release unmounts it, so that the exclusive hold, which
// a mounted disk refuses, goes through.
TEST_F(DiscoCrudoTest, LiberarDesmontaLoQueImpideRetenerlo) {
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", bucle().ruta()});
  const auto punto = carpeta_ / "montado";
  std::filesystem::create_directory(punto);
  prueba::ejecutar_o_lanzar("mount", {bucle().ruta(), punto.string()});

  const auto ocupado = plataforma::retener_disco(bucle().nombre(), identidad_);
  ASSERT_FALSE(ocupado.has_value());
  EXPECT_EQ(ocupado.error().motivo, plataforma::MotivoRetencion::ocupado);
  EXPECT_EQ(ocupado.error().texto, "Device or resource busy (os error 16)");

  EXPECT_TRUE(plataforma::liberar_volumenes(bucle().nombre()).has_value());
  EXPECT_EQ(leer_archivo("/proc/self/mountinfo").find(punto.string()), std::string::npos);
  EXPECT_TRUE(plataforma::retener_disco(bucle().nombre(), identidad_).has_value());
}

// Writes of 512 bytes must work whatever the device's logical sector, and change only those bytes.
TEST_F(DiscoCrudoTest, EscribeSectoresDe512EnCualquierDispositivo) {
  for (const unsigned sector : {512u, 4096u}) {
    SCOPED_TRACE(sector);
    DispositivoBucle bucle(carpeta_ / ("disco" + std::to_string(sector)), 1 << 20, '\xAA', sector);
    const auto identidad = plataforma::identidad_disco(bucle.nombre());
    ASSERT_TRUE(identidad.has_value());
    auto retenido = plataforma::retener_disco(bucle.nombre(), *identidad);
    ASSERT_TRUE(retenido.has_value());
    auto disco = plataforma::abrir_disco_crudo(bucle.nombre(), std::move(*retenido));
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
