// The built program in mode `formatear` on loop devices: the real parted, partx, mkfs.fat and
// mkfs.exfat work on the device, and the pendrive is checked afterwards from outside with sfdisk,
// blkid, fsck.fat, fsck.exfat and mtools.
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apoyo/bucle.h"
#include "apoyo/registros.h"
#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "plataforma/proceso.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::DispositivoBucle;
using prueba::escribir_archivo;
using prueba::registros_de;
using prueba::Sustitutos;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kGiB = 1ULL << 30;
// What the small device holds before a run, so that any byte the helper touched shows.
constexpr char kPrevio = '\xa5';

const char kNoListado[] =
    "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.";

std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> lista;
  std::istringstream entrada(texto);
  for (std::string linea; std::getline(entrada, linea);) lista.push_back(linea);
  return lista;
}

struct Salida {
  int codigo = -1;
  std::string errores;
  std::vector<nlohmann::json> registros;
};

// Runs a checking tool; its standard output.
std::string comprobar(const std::string& herramienta, const std::vector<std::string>& argumentos) {
  auto r = plataforma::lanzar_y_esperar(herramienta, argumentos);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(r ? r->codigo : -1, 0) << herramienta << ": " << (r ? r->errores + r->salida : r.error());
  return r ? r->salida : "";
}

class FormatearEnBucle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "los dispositivos de bucle necesitan root";
  }

  void TearDown() override {
    sustitutos_.reset();
    usb_.reset();
  }

  // A pendrive of `tamano` bytes: filled with kPrevio when small, sparse when large.
  void conectar(std::uint64_t tamano) {
    tamano_ = tamano;
    if (tamano <= 256 * kMiB) {
      usb_.emplace(temporal_ / "usb.img", tamano, kPrevio, 512, true);
    } else {
      usb_.emplace(DispositivoBucle::Disperso{}, temporal_ / "usb.img", tamano, true);
    }
    sustitutos_.emplace();
    prueba::lsblk_que_lista(*sustitutos_, usb_->nombre(), tamano);
  }

  // The helper as the window starts it for this mode: no --origen.
  Salida formatear() {
    const fs::path progreso = temporal_ / "progreso.jsonl";
    escribir_archivo(progreso, "");
    auto r = plataforma::lanzar_y_esperar(
        VORLANE_EJECUTABLE,
        {"--ayudante", "--modo", "formatear", "--disco", usb_->nombre(), "--progreso", progreso.string()});
    EXPECT_TRUE(r.has_value());
    return {r ? r->codigo : -1, r ? r->errores : "", registros_de(progreso)};
  }

  std::string particion() const { return usb_->ruta() + "p1"; }

  // The partition table as sfdisk reads it back: the partition lines, blanks in runs squeezed.
  std::vector<std::string> particiones() const {
    std::vector<std::string> lista;
    for (const auto& linea : lineas(comprobar("sfdisk", {"--dump", usb_->ruta()}))) {
      if (empieza_con(linea, "label:")) lista.push_back(linea);
      if (!empieza_con(linea, usb_->ruta() + "p")) continue;
      std::string compacta;
      for (const char c : linea) {
        if (c != ' ' || compacta.empty() || compacta.back() != ' ') compacta += c;
      }
      lista.push_back(compacta);
    }
    return lista;
  }

  // One partition from sector 2048 (1 MiB) to the end, of the given type.
  std::vector<std::string> una_particion(const std::string& tipo) const {
    return {"label: dos",
            particion() + " : start= 2048, size= " + std::to_string(tamano_ / 512 - 2048) + ", type=" + tipo};
  }

  // LABEL and TYPE of the volume, read from the device itself.
  std::string volumen() const {
    std::string texto;
    for (const auto& linea : lineas(comprobar("blkid", {"-p", "-o", "export", particion()}))) {
      if (empieza_con(linea, "LABEL=") || empieza_con(linea, "TYPE=")) texto += linea + "\n";
    }
    return texto;
  }

  CarpetaTemporal temporal_;
  std::uint64_t tamano_ = 0;
  std::optional<DispositivoBucle> usb_;
  std::optional<Sustitutos> sustitutos_;
};

std::vector<std::string> etapas(const std::vector<nlohmann::json>& registros) {
  std::vector<std::string> lista;
  for (const auto& r : registros) lista.push_back(r["etapa"]);
  return lista;
}

TEST_F(FormatearEnBucle, HastaTreintaYDosGibDejaUnFat32VacioLlamadoPendrive) {
  conectar(96 * kMiB);
  const auto salida = formatear();
  ASSERT_FALSE(salida.registros.empty());
  ASSERT_EQ(salida.codigo, 0) << salida.registros.back().dump();
  EXPECT_THAT(etapas(salida.registros), ElementsAre("preparando", "terminando", "listo"));
  EXPECT_EQ(salida.registros[0]["texto"], "Borrando y formateando el pendrive…");
  EXPECT_EQ(salida.registros[1]["texto"], "Terminando de formatear (no lo desconectes)…");
  EXPECT_EQ(salida.registros[2]["texto"], "");

  EXPECT_EQ(particiones(), una_particion("c"));
  EXPECT_EQ(volumen(), "LABEL=PENDRIVE\nTYPE=vfat\n");
  comprobar("fsck.fat", {"-n", particion()});
  EXPECT_THAT(comprobar("minfo", {"-i", particion(), "::"}), HasSubstr("FAT32"));
  // Empty: mdir finds nothing at all on an empty volume.
  auto r = plataforma::lanzar_y_esperar("mdir", {"-i", particion(), "-/", "-b", "-a", "::"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(recortar(r->salida), "");
}

TEST_F(FormatearEnBucle, MasDeTreintaYDosGibDejaUnExfatLlamadoPendrive) {
  conectar(32 * kGiB + kMiB);
  const auto salida = formatear();
  ASSERT_FALSE(salida.registros.empty());
  ASSERT_EQ(salida.codigo, 0) << salida.registros.back().dump();
  EXPECT_THAT(etapas(salida.registros), ElementsAre("preparando", "terminando", "listo"));

  EXPECT_EQ(particiones(), una_particion("7"));
  EXPECT_EQ(volumen(), "LABEL=PENDRIVE\nTYPE=exfat\n");
  comprobar("fsck.exfat", {"-n", particion()});
}

TEST_F(FormatearEnBucle, UnDiscoQueNoEstaEnLaListaNoSeToca) {
  conectar(16 * kMiB);
  sustitutos_->poner(
      "lsblk",
      R"(echo '{"blockdevices":[{"name":"sdzz","type":"disk","tran":"usb","rm":true,"size":16777216,"model":"X","mountpoints":[null]}]}')");
  const auto salida = formatear();
  EXPECT_EQ(salida.codigo, 1);
  ASSERT_EQ(salida.registros.size(), 1u);
  EXPECT_EQ(salida.registros[0], (nlohmann::json{{"etapa", "error"}, {"texto", kNoListado}}));
  EXPECT_EQ(usb_->contenido(), std::string(16 * kMiB, kPrevio));
}

TEST_F(FormatearEnBucle, UnFormatoQueFallaTerminaEnErrorYNoEnListo) {
  conectar(96 * kMiB);
  sustitutos_->poner("mkfs.fat",
                     "echo 'mkfs.fat: unable to open /dev/loop9p1: Device or resource busy' >&2\nexit 1");
  const auto salida = formatear();
  EXPECT_EQ(salida.codigo, 1);
  EXPECT_THAT(etapas(salida.registros), ElementsAre("preparando", "error"));
  EXPECT_EQ(salida.registros.back()["texto"],
            "No se pudo formatear el pendrive: el sistema no aceptó la nueva partición o el formato. "
            "Desconéctalo, vuelve a conectarlo y reintenta; si vuelve a pasar, prueba con otro pendrive. "
            "(Detalle: mkfs.fat falló: mkfs.fat: unable to open /dev/loop9p1: Device or resource busy)");
}

}  // namespace
}  // namespace vorlane
