// Faults while a pendrive is written, through `preparar` with the built program as the helper
// (started directly: the tests run as root) on loop devices that a stand-in lsblk offers as USB
// pendrives: the helper killed half way, a pendrive that refuses writes from the start or from the
// middle of the copy, a link put in place of the progress file before the helper opens it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/bucle.h"
#include "apoyo/compuerta_lecturas.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/montaje_tmpfs.h"
#include "apoyo/solo_lectura.h"
#include "apoyo/sustitutos.h"
#include "ayudante/disco.h"
#include "comandos/lanzamiento.h"

namespace vorlane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::CompuertaLecturas;
using prueba::describir;
using prueba::DispositivoBucle;
using prueba::escribir_archivo;
using prueba::imagen_de;
using prueba::leer_archivo;
using prueba::SoloLectura;
using prueba::Sustitutos;
using prueba::VariableEntorno;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kBloque = 4 * kMiB;  // the helper's write block
constexpr std::uint64_t kTamanoDisco = 16 * kMiB;
// What the device holds before a run, so that any byte the helper touched shows.
constexpr char kPrevio = '\x5A';
// Long enough for a loaded machine; a working run never comes near it.

const std::string kSinIniciar = "No se pudo iniciar la grabación (código 1): ";
const std::string kPreparando = R"({"etapa":"preparando","texto":"Preparando el pendrive…"})";

// Whether `pid` is a helper run of the built program, so that a test never signals anything else.
bool es_el_ayudante(pid_t pid) {
  const std::string linea = leer_archivo("/proc/" + std::to_string(pid) + "/cmdline");
  return linea.starts_with(std::string(VORLANE_EJECUTABLE) + '\0' + "--ayudante" + '\0');
}

// A loop device of kTamanoDisco bytes filled with kPrevio, listed as a USB pendrive; the progress
// files land in a temporary folder of the test's own.
class GrabacionConFallos : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
    bucle_.emplace(carpeta_ / "pendrive.img", kTamanoDisco, kPrevio);
    prueba::lsblk_que_lista(sustitutos_, bucle_->nombre(), kTamanoDisco);
  }

  std::filesystem::path imagen(std::uint64_t tamano) {
    const auto ruta = carpeta_ / ("imagen-" + std::to_string(tamano) + ".img");
    escribir_archivo(ruta, imagen_de(tamano));
    return ruta;
  }

  // `preparar` in mode copia of `origen` onto the loop device. `al_recibir` sees each record as it
  // reaches the page; `antes_de_lanzar` runs with the helper's arguments right before it starts.
  std::string preparar_copia(
      const std::filesystem::path& origen, const std::function<void(const json&)>& al_recibir = {},
      const std::function<void(const std::vector<std::string>&)>& antes_de_lanzar = {}) {
    EntornoPreparar entorno;
    entorno.ruta_ejecutable = []() -> Resultado<std::filesystem::path> {
      return std::filesystem::path(VORLANE_EJECUTABLE);
    };
    entorno.lanzar = [&antes_de_lanzar](const std::filesystem::path& p, const std::vector<std::string>& a) {
      if (antes_de_lanzar) antes_de_lanzar(a);
      return plataforma::lanzar_elevado(p, a, true);
    };
    entorno.intervalo = 20ms;
    eventos_.clear();
    return describir(preparar(
        Modo::copia, origen.string(), {bucle_->nombre()}, std::nullopt,
        [&](const json& r) {
          eventos_.push_back(r.dump());
          if (al_recibir) al_recibir(r);
        },
        entorno));
  }

  std::vector<std::filesystem::path> temporales() const {
    return {std::filesystem::directory_iterator(temporal_.ruta()), std::filesystem::directory_iterator()};
  }
  std::string previo() const { return std::string(kTamanoDisco, kPrevio); }

  CarpetaTemporal carpeta_;
  CarpetaTemporal temporal_;
  Sustitutos sustitutos_;
  VariableEntorno tmpdir_{"TMPDIR", temporal_.ruta().string()};
  std::optional<DispositivoBucle> bucle_;
  std::vector<std::string> eventos_;
};

// The helper is stopped while it waits for its image's second block, after the first is on the
// pendrive and counted: killed outright, or its pendrive made read-only under it.
TEST_F(GrabacionConFallos, UnaCopiaDetenidaAMedioDejaElPrimerBloque) {
  const std::uint64_t tamano = 2 * kBloque + 1000;
  const auto origen = imagen(tamano);
  const std::string primer_avance = R"({"etapa":"escribiendo","hecho":)" + std::to_string(kBloque) +
                                    R"(,"total":)" + std::to_string(tamano) + "}";
  std::optional<SoloLectura> solo_lectura;
  struct Caso {
    const char* nombre;
    std::function<void(pid_t)> fallo;  // done to the helper, or around it, while its read is held
    std::string resultado;
    std::vector<std::string> eventos;
  };
  const auto matar = [](pid_t ayudante) { ::kill(ayudante, SIGKILL); };
  const auto quitar_escritura = [&](pid_t) { solo_lectura.emplace(bucle_->ruta()); };
  const std::string error_escritura =
      "Error al escribir en el pendrive: Operation not permitted (os error 1)";
  const Caso casos[] = {
      {"ayudante matado",
       matar,
       "FALLO: " + kSinIniciar + "el pendrive puede haber quedado a medio escribir.",
       {kPreparando, primer_avance}},
      {"pendrive que pasa a ser de solo lectura",
       quitar_escritura,
       "FALLO: " + error_escritura,
       {kPreparando, primer_avance, json{{"etapa", "error"}, {"texto", error_escritura}}.dump()}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    solo_lectura.reset();
    escribir_archivo(carpeta_ / "pendrive.img", previo());
    // Free: the window's and the helper's look at the image's first bytes, then its first block.
    CompuertaLecturas compuerta(origen, 3);
    if (!compuerta.activa()) GTEST_SKIP() << "el núcleo no ofrece eventos de permiso de fanotify";
    bool detenido = false;
    const auto resultado = preparar_copia(origen, [&](const json& r) {
      if (detenido || r["etapa"] != "escribiendo") return;
      detenido = true;
      const auto ayudante = compuerta.esperar_retenida();
      EXPECT_TRUE(ayudante.has_value()) << "el ayudante no pidió el segundo bloque";
      if (ayudante && es_el_ayudante(*ayudante)) caso.fallo(*ayudante);
      compuerta.soltar();
    });
    EXPECT_TRUE(detenido);
    EXPECT_EQ(resultado, caso.resultado);
    EXPECT_EQ(eventos_, caso.eventos);
    EXPECT_TRUE(temporales().empty()) << "quedó el archivo de progreso";
    // The erase zeroed the first and the last MiB; the first block then covered the first, but for its
    // first MiB, which is written last and so stays zero on a pendrive left half-written.
    EXPECT_TRUE(bucle_->contenido() ==
                std::string(kMiB, '\0') + imagen_de(tamano).substr(kMiB, kBloque - kMiB) +
                    std::string(kTamanoDisco - kBloque - kMiB, kPrevio) + std::string(kMiB, '\0'));
  }
}

// A pendrive that is read-only from the start (a locked card) refuses the erase, every attempt, and
// keeps what it held.
TEST_F(GrabacionConFallos, UnPendriveDeSoloLecturaNoCambia) {
  SoloLectura solo_lectura(bucle_->ruta());
  const auto error =
      "No se pudo borrar el pendrive (¿hay una ventana o programa usándolo?). Operation not permitted (os "
      "error 1)";
  EXPECT_EQ(preparar_copia(imagen(1000)), std::string("FALLO: ") + error);
  EXPECT_EQ(eventos_,
            (std::vector<std::string>{kPreparando, json{{"etapa", "error"}, {"texto", error}}.dump()}));
  EXPECT_TRUE(temporales().empty());
  EXPECT_TRUE(bucle_->contenido() == previo());
}

// With a file system on it, the read-only pendrive already refuses the erase, every attempt.
TEST_F(GrabacionConFallos, UnPendriveDeSoloLecturaConDatosNoSeDejaBorrar) {
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", bucle_->ruta()});
  const std::string antes = bucle_->contenido();
  std::vector<std::chrono::milliseconds> esperas;
  const auto abierto = [&] {
    SoloLectura solo_lectura(bucle_->ruta());
    return borrar_y_abrir_disco(bucle_->nombre(), *plataforma::identidad_disco(bucle_->nombre()),
                                [&](std::chrono::milliseconds d) { esperas.push_back(d); });
  }();
  ASSERT_FALSE(abierto.has_value());
  EXPECT_EQ(
      abierto.error(),
      "No se pudo borrar el pendrive (¿hay una ventana o programa usándolo?). Operation not permitted (os "
      "error 1)");
  EXPECT_EQ(esperas, (std::vector<std::chrono::milliseconds>{3s, 3s, 3s}));
  EXPECT_TRUE(bucle_->contenido() == antes);
}

// The temporary folder's disk is full: the progress file is created (it needs no room while empty) but
// every record the helper writes is lost. The helper still writes the pendrive and ends with code 0,
// so the result must not claim that the pendrive was not touched.
TEST_F(GrabacionConFallos, SinSitioParaLosRegistrosNoSeDiceQueElPendriveNoSeToco) {
  const auto lleno = temporal_ / "lleno";
  std::filesystem::create_directory(lleno);
  prueba::MontajeTmpfs tmpfs(lleno, "size=1m");
  escribir_archivo(lleno / "relleno", std::string(kMiB, 'r'));
  VariableEntorno tmpdir("TMPDIR", lleno.string());

  EXPECT_EQ(
      preparar_copia(imagen(1000)),
      "FALLO: No se pudo iniciar la grabación (código 0): el pendrive puede haber quedado a medio escribir.");
  EXPECT_TRUE(eventos_.empty());
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(lleno),
                                               std::filesystem::directory_iterator()),
            std::vector<std::filesystem::path>{lleno / "relleno"});
  EXPECT_TRUE(bucle_->contenido().substr(0, 1024) == imagen_de(1000) + std::string(24, '\0'));
}

// Someone puts a link to another file where the progress file was, before the helper opens it: the
// helper refuses to write through it, the file linked to stays as it was, and the run says that the
// pendrive was not touched.
TEST_F(GrabacionConFallos, UnEnlaceEnLugarDelArchivoDeProgresoNoSeSigue) {
  const auto ajeno = carpeta_ / "ajeno.txt";
  escribir_archivo(ajeno, "de otro\n");
  const auto resultado = preparar_copia(imagen(1000), {}, [&](const std::vector<std::string>& argumentos) {
    const auto bandera = std::ranges::find(argumentos, "--progreso");
    ASSERT_NE(bandera, argumentos.end());
    const std::filesystem::path progreso = *(bandera + 1);
    std::filesystem::remove(progreso);
    std::filesystem::create_symlink(ajeno, progreso);
  });
  EXPECT_EQ(resultado, "FALLO: " + kSinIniciar + "no se tocó el pendrive.");
  EXPECT_TRUE(eventos_.empty());
  EXPECT_EQ(leer_archivo(ajeno), "de otro\n");
  EXPECT_TRUE(temporales().empty()) << "quedó el enlace";
  EXPECT_TRUE(bucle_->contenido() == previo());
}

}  // namespace
}  // namespace vorlane
