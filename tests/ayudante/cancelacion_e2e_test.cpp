// The built program as the helper, stopped half way: by the window's request file, and by the end of
// the process that started it. The image comes from a slow local HTTPS server, so that the write is
// still going when the test stops it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"
#include "nucleo/cancelacion.h"
#include "plataforma/proceso.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kDisco = 16 * kMiB;
constexpr char kPrevio = '\xEE';
// 12 MiB at one MiB every 0.3 s: more than three seconds of writing after the erase.
constexpr std::uint64_t kImagen = 12 * kMiB;
constexpr char kLento[] = "/f/imagen.img?pausa=0.3";

std::vector<json> registros(const fs::path& ruta) {
  std::vector<json> v;
  std::istringstream s(prueba::leer_archivo(ruta));
  for (std::string l; std::getline(s, l);) v.push_back(json::parse(l));
  return v;
}

// Waits until the progress file holds a record that `cumple`, at most a minute.
bool esperar_registro(const fs::path& ruta, const std::function<bool(const json&)>& cumple) {
  const auto limite = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < limite) {
    for (const auto& r : registros(ruta)) {
      if (cumple(r)) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

const json kFinalCancelada = {{"etapa", "error"}, {"texto", kGrabacionCancelada}};
const json kFinalSinTocar = {{"etapa", "error"}, {"texto", kCanceladaSinTocar}};

class CancelarAyudante : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
    bucle_.emplace(carpeta_ / "pendrive.img", kDisco, kPrevio);
    prueba::lsblk_que_lista(sustitutos_, bucle_->nombre(), kDisco);
    servidor_.poner("imagen.img", imagen_);
    servidor_.poner("chica.img", imagen_.substr(0, 1000));
  }

  std::vector<std::string> linea(const std::string& ruta_web, const fs::path& progreso) const {
    const std::string sha =
        prueba::sha256_de(ruta_web.starts_with("/f/chica") ? imagen_.substr(0, 1000) : imagen_);
    return {"--ayudante", "--modo",         "copia",      "--origen",        servidor_.url(ruta_web),
            "--disco",    bucle_->nombre(), "--progreso", progreso.string(), "--sha256",
            sha};
  }

  prueba::CarpetaTemporal carpeta_;
  prueba::Sustitutos sustitutos_;
  prueba::ServidorHttps servidor_;
  prueba::VariableEntorno ca_{"SSL_CERT_FILE", servidor_.ca().string()};
  prueba::VariableEntorno directo_{"NO_PROXY", "127.0.0.1"};
  std::optional<prueba::DispositivoBucle> bucle_;
  std::string imagen_ = prueba::imagen_de(kImagen);
};

// Only a regular file of the window's user (the progress file's owner) or of root counts as the
// request; a link, a FIFO, a folder or another user's file by that name is nothing.
TEST_F(CancelarAyudante, UnPedidoPrevioSoloCuentaSiEsUnArchivoPropio) {
  constexpr uid_t kVentana = 65534, kOtro = 65533;
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> poner;
    bool cuenta;
  };
  const Caso casos[] = {
      {"archivo del usuario de la ventana",
       [](const fs::path& p) {
         prueba::escribir_archivo(p, "");
         ASSERT_EQ(::chown(p.c_str(), kVentana, kVentana), 0);
       },
       true},
      {"archivo de root", [](const fs::path& p) { prueba::escribir_archivo(p, ""); }, true},
      {"archivo de otro usuario",
       [](const fs::path& p) {
         prueba::escribir_archivo(p, "");
         ASSERT_EQ(::chown(p.c_str(), kOtro, kOtro), 0);
       },
       false},
      {"enlace a un archivo de root",
       [this](const fs::path& p) {
         prueba::escribir_archivo(carpeta_ / "destino", "");
         fs::create_symlink(carpeta_ / "destino", p);
       },
       false},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"carpeta", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    prueba::escribir_archivo(carpeta_ / "pendrive.img", std::string(kDisco, kPrevio));
    const auto progreso = carpeta_ / "progreso.jsonl";
    prueba::escribir_archivo(progreso, "");
    ASSERT_EQ(::chown(progreso.c_str(), kVentana, kVentana), 0);
    const auto pedido = ruta_cancelacion(progreso);
    fs::remove_all(pedido);
    caso.poner(pedido);

    auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, linea("/f/chica.img", progreso));
    ASSERT_TRUE(salida.has_value()) << salida.error();
    const auto r = registros(progreso);
    ASSERT_FALSE(r.empty());
    if (caso.cuenta) {
      EXPECT_EQ(salida->codigo, 1);
      EXPECT_EQ(r.back(), kFinalSinTocar);
      EXPECT_TRUE(bucle_->contenido() == std::string(kDisco, kPrevio));
    } else {
      EXPECT_EQ(salida->codigo, 0);
      EXPECT_EQ(r.back(), (json{{"etapa", "listo"}, {"texto", ""}}));
    }
    fs::remove_all(pedido);
  }
}

// The request during the write: the helper stops at the next block, flushes and says the pendrive
// is half written; it never says it finished.
TEST_F(CancelarAyudante, ElPedidoDuranteLaGrabacionLaDetiene) {
  const auto progreso = carpeta_ / "progreso.jsonl";
  prueba::escribir_archivo(progreso, "");
  auto corrida = std::async(std::launch::async, [&] {
    return plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, linea(kLento, progreso));
  });
  ASSERT_TRUE(esperar_registro(progreso, [](const json& r) { return r["etapa"] == "descargando-grabando"; }));
  prueba::escribir_archivo(ruta_cancelacion(progreso), "");

  auto salida = corrida.get();
  ASSERT_TRUE(salida.has_value()) << salida.error();
  EXPECT_EQ(salida->codigo, 1);
  const auto r = registros(progreso);
  EXPECT_EQ(r.back(), kFinalCancelada);
  for (const auto& registro : r) EXPECT_NE(registro["etapa"], "terminando");
  const std::string disco = bucle_->contenido();
  // The first MiB is written last: until then it holds zeros.
  EXPECT_TRUE(disco.compare(0, kMiB, std::string(kMiB, '\0')) == 0);
  EXPECT_TRUE(disco.compare(kMiB, 3 * kMiB, imagen_, kMiB, 3 * kMiB) == 0);
  EXPECT_FALSE(disco.compare(0, kImagen, imagen_) == 0);
}

// The process that started the helper ends during the write (the window was closed or killed): the
// helper stops as if asked, still writes its final record, and ends.
TEST_F(CancelarAyudante, SinLaVentanaQueLoInicioSeDetiene) {
  const auto progreso = carpeta_ / "progreso.jsonl";
  prueba::escribir_archivo(progreso, "");
  const auto pid_padre = carpeta_ / "padre.pid";
  // A stand-in window: a shell that starts the helper and waits for it.
  std::vector<std::string> argumentos{"-c", "echo $$ > '" + pid_padre.string() + "'; \"$@\" & wait", "sh",
                                      VORLANE_EJECUTABLE};
  const auto resto = linea(kLento, progreso);
  argumentos.insert(argumentos.end(), resto.begin(), resto.end());
  // Its output pipes stay open until the helper itself has ended, so this returns only then.
  auto corrida =
      std::async(std::launch::async, [&] { return plataforma::lanzar_y_esperar("sh", argumentos); });
  ASSERT_TRUE(esperar_registro(progreso, [](const json& r) { return r["etapa"] == "descargando-grabando"; }));
  const pid_t padre = std::stoi(prueba::leer_archivo(pid_padre));
  ASSERT_EQ(::kill(padre, SIGKILL), 0);

  ASSERT_EQ(corrida.wait_for(30s), std::future_status::ready) << "el ayudante siguió sin su ventana";
  const auto r = registros(progreso);
  EXPECT_EQ(r.back(), kFinalCancelada);
  EXPECT_FALSE(bucle_->contenido().compare(0, kImagen, imagen_) == 0);
}

// A helper whose parent is not the window its progress file names (that window was gone before the
// helper started) touches nothing; with the right parent it writes.
TEST_F(CancelarAyudante, UnaVentanaQueYaNoEstaNoDejaEmpezar) {
  struct Caso {
    unsigned long ventana;
    bool graba;
  };
  const Caso casos[] = {{static_cast<unsigned long>(::getppid()), false},
                        {static_cast<unsigned long>(::getpid()), true}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.ventana);
    prueba::escribir_archivo(carpeta_ / "pendrive.img", std::string(kDisco, kPrevio));
    const auto progreso = carpeta_ / ("vorlane-usb-" + std::to_string(caso.ventana) + "-1.jsonl");
    prueba::escribir_archivo(progreso, "");
    auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, linea("/f/chica.img", progreso));
    ASSERT_TRUE(salida.has_value()) << salida.error();
    const auto r = registros(progreso);
    ASSERT_FALSE(r.empty());
    if (caso.graba) {
      EXPECT_EQ(r.back(), (json{{"etapa", "listo"}, {"texto", ""}}));
    } else {
      EXPECT_EQ(r.back(), kFinalSinTocar);
      EXPECT_TRUE(bucle_->contenido() == std::string(kDisco, kPrevio));
    }
  }
}

}  // namespace
}  // namespace vorlane
