// The built program as the helper with several --disco: loop devices offered by a stand-in lsblk,
// written at once from a file or from the local HTTPS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/ayudante_e2e.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"
#include "plataforma/proceso.h"

namespace vorlane {
namespace {

using json = nlohmann::json;
using namespace prueba::e2e;

// A run that could not be launched comes back as a default Corrida: code -1, which no case expects
// (they use 0 and 1), and no records. The tests check that registros is not empty before they call
// back() on it.
struct Corrida {
  int codigo = -1;
  std::string errores;
  std::vector<json> registros;
};

// Each line must be one whole JSON value: json::parse throws on a blank or half-written line, so a
// torn record fails the test instead of being skipped. An empty file gives an empty vector.
std::vector<json> registros_de(const std::filesystem::path& ruta) {
  std::vector<json> registros;
  std::istringstream lineas(leer_archivo(ruta));
  for (std::string linea; std::getline(lineas, linea);) registros.push_back(json::parse(linea));
  return registros;
}

// The records about one pendrive, in order, without "disco".
std::vector<json> de_disco(const std::vector<json>& registros, const std::string& disco) {
  std::vector<json> suyos;
  for (const auto& registro : registros) {
    // A record without "disco" yields "" here and so belongs to no pendrive, which keeps the
    // records of the whole run out of each pendrive's list.
    if (registro.value("disco", "") != disco) continue;
    // Taking the key out of a copy lets the tests compare a record whole against aviso(), which
    // has no "disco".
    json sin_disco = registro;
    sin_disco.erase("disco");
    suyos.push_back(sin_disco);
  }
  return suyos;
}

// Builds an object with exactly these two keys. The comparisons are by whole value, so a record
// that carries an extra key, such as "disco" or "hecho", is not equal to it.
json aviso(const std::string& etapa, const std::string& texto) {
  return {{"etapa", etapa}, {"texto", texto}};
}

// Three loop devices of kTamanoDisco bytes filled with kPrevio, and a progress file created empty.
class VariosPendrives : public ::testing::Test {
 protected:
  // Skipping here also keeps the test body from running, so the tests can index bucles_ from 0 to
  // 2 without checking its size. The backing files are disco0.img to disco2.img, names that a
  // later test uses to refill them.
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
    for (int i = 0; i < 3; ++i)
      bucles_.emplace_back(std::make_unique<DispositivoBucle>(
          carpeta_ / ("disco" + std::to_string(i) + ".img"), kTamanoDisco, kPrevio));
  }
  // Lists the devices with the sizes given (all of them, by default, with their real size).
  void listar(std::vector<std::pair<std::string, std::uint64_t>> discos = {}) {
    // An empty list means "all three", so this method cannot express that lsblk lists none of
    // them. The case that needs this calls lsblk_que_lista_varios itself.
    if (discos.empty()) {
      for (const auto& bucle : bucles_) discos.emplace_back(bucle->nombre(), kTamanoDisco);
    }
    prueba::lsblk_que_lista_varios(sustitutos_, discos);
  }
  std::string nombre(std::size_t i) const { return bucles_[i]->nombre(); }
  Corrida correr(const std::string& origen, const std::vector<std::string>& discos,
                 const std::vector<std::string>& extra = {}) {
    // Emptied before every launch, so that a test that runs the program once per case reads only
    // the records of the latest run.
    escribir_archivo(progreso_, "");
    std::vector<std::string> argumentos{"--ayudante", "--modo", "copia", "--origen", origen};
    // One --disco per device, in the caller's order, which need not be the order in which lsblk
    // lists them.
    for (const auto& disco : discos) {
      argumentos.emplace_back("--disco");
      argumentos.push_back(disco);
    }
    argumentos.insert(argumentos.end(), {"--progreso", progreso_.string()});
    argumentos.insert(argumentos.end(), extra.begin(), extra.end());
    auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, argumentos);
    EXPECT_TRUE(salida.has_value()) << salida.error();
    // The check above is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value. This return is what keeps salida from being dereferenced when the launch failed.
    if (!salida) return {};
    return {salida->codigo, salida->errores, registros_de(progreso_)};
  }
  // The size is part of the name, so images of different sizes in one test do not overwrite each
  // other.
  std::filesystem::path imagen(std::uint64_t tamano) {
    const auto ruta = carpeta_ / ("imagen-" + std::to_string(tamano) + ".iso");
    escribir_archivo(ruta, imagen_de(tamano));
    return ruta;
  }
  // Compares only the first datos.size() bytes; what the device holds after the image is not
  // looked at.
  bool tiene_imagen(std::size_t i, const std::string& datos) const {
    return bucles_[i]->contenido().compare(0, datos.size(), datos) == 0;
  }
  // Compares the whole device, so a single byte written anywhere makes it false.
  bool intacto(std::size_t i) const { return bucles_[i]->contenido() == std::string(kTamanoDisco, kPrevio); }

  // What every pendrive written well reports, between its first record and its final one.
  static void escrito_y_verificado(const std::vector<json>& suyos, const std::string& etapa,
                                   std::uint64_t total) {
    // The checks below look at four records: the full count of the write, "terminando", the full
    // count of the verification and "listo". With fewer than four, stepping back from the end
    // could leave the vector. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GE(suyos.size(), 4U);
    EXPECT_EQ(suyos.back(), aviso("listo", ""));
    const auto terminando =
        std::find_if(suyos.begin(), suyos.end(), [](const json& r) { return r["etapa"] == "terminando"; });
    ASSERT_NE(terminando, suyos.end());
    // The write must have reported its full count immediately before "terminando": for a 6 MiB
    // image, hecho and total are both 6291456. A last partial count, or another record in between,
    // fails here.
    EXPECT_EQ(*(terminando - 1), (json{{"etapa", etapa}, {"hecho", total}, {"total", total}}));
    // Likewise the verification must reach the full total right before the final "listo", so a
    // pendrive is not announced as ready after a partial read.
    EXPECT_EQ(*(suyos.end() - 2), (json{{"etapa", "verificando"}, {"hecho", total}, {"total", total}}));
  }

  // The order of these members matters. carpeta_ comes first because progreso_ is built from it,
  // and because members are destroyed in reverse: the loop devices go before the folder that holds
  // their backing files.
  CarpetaTemporal carpeta_;
  Sustitutos sustitutos_;
  std::vector<std::unique_ptr<DispositivoBucle>> bucles_;
  std::filesystem::path progreso_ = carpeta_ / "progreso.jsonl";
};

TEST_F(VariosPendrives, UnaImagenGrabadaEnTresALaVez) {
  listar();
  // 9437284 bytes, a multiple of neither a MiB nor a 512-byte sector, so the last 100 bytes make a
  // partial tail that must also arrive and be counted.
  const std::uint64_t tamano = 9 * kMiB + 100;
  // The devices are asked for in a different order from the one listed, so a mix-up between
  // position and device would show in the per-device checks.
  const auto corrida = correr(imagen(tamano).string(), {nombre(2), nombre(0), nombre(1)});
  EXPECT_EQ(corrida.codigo, 0) << corrida.errores;
  ASSERT_FALSE(corrida.registros.empty());
  EXPECT_EQ(corrida.registros.back(), aviso("listo", "3 de 3 pendrives listos"));
  // Every other record names its pendrive.
  EXPECT_TRUE(std::all_of(corrida.registros.begin(), corrida.registros.end() - 1,
                          [](const json& r) { return r.contains("disco"); }));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(nombre(i));
    const auto suyos = de_disco(corrida.registros, nombre(i));
    ASSERT_FALSE(suyos.empty());
    EXPECT_EQ(suyos.front(), aviso("preparando", "Preparando el pendrive…"));
    escrito_y_verificado(suyos, "escribiendo", tamano);
    EXPECT_TRUE(tiene_imagen(i, imagen_de(tamano)));
  }
}

// A pendrive that fails a check is dropped with its own reason and left as it was; the others are
// written. The run's last line counts the pendrives ready.
TEST_F(VariosPendrives, ElQueNoPasaLasComprobacionesSeDejaYLosDemasSeGraban) {
  const std::uint64_t tamano = 6 * kMiB;
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, std::uint64_t>> lista;  // what lsblk lists
    std::vector<std::optional<std::string>> errores;           // per device, none when it is written
    int codigo;
    json ultimo;
  };
  // In the first case device 1 is missing from the list and device 2 is announced with 4 MiB, less
  // than the 6 MiB image, although its backing file is as large as the others. Only device 0 is
  // written, and the code is 1 even though the last record is "listo": 0 is expected only when all
  // are ready.
  const Caso casos[] = {
      {"uno no está en la lista y otro es chico",
       {{nombre(0), kTamanoDisco}, {nombre(2), 4 * kMiB}},
       {std::nullopt, kNoListado, "El pendrive es más chico que la ISO."},
       1,
       aviso("listo", "1 de 3 pendrives listos")},
      {"ninguno en la lista",
       {},
       {kNoListado, kNoListado, kNoListado},
       1,
       aviso("error", "Ningún pendrive quedó listo.")},
  };
  const auto ruta = imagen(tamano);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // Refills the backing files before each case. Otherwise the image written to device 0 in the
    // first case would still be there in the second, and intacto(0) would fail.
    for (std::size_t i = 0; i < 3; ++i)
      escribir_archivo(carpeta_ / ("disco" + std::to_string(i) + ".img"), std::string(kTamanoDisco, kPrevio));
    // listar() would turn the empty list into all three devices, so a single unrelated name, sdz,
    // is listed instead.
    if (caso.lista.empty()) {
      prueba::lsblk_que_lista_varios(sustitutos_, {{"sdz", kTamanoDisco}});
    } else {
      listar(caso.lista);
    }
    const auto corrida = correr(ruta.string(), {nombre(0), nombre(1), nombre(2)});
    EXPECT_EQ(corrida.codigo, caso.codigo);
    ASSERT_FALSE(corrida.registros.empty());
    EXPECT_EQ(corrida.registros.back(), caso.ultimo);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(nombre(i));
      const auto suyos = de_disco(corrida.registros, nombre(i));
      if (caso.errores[i]) {
        // The error must be the pendrive's only record: it is dropped before any "preparando" or
        // count is reported for it.
        EXPECT_EQ(suyos, std::vector<json>{aviso("error", *caso.errores[i])});
        EXPECT_TRUE(intacto(i));
      } else {
        escrito_y_verificado(suyos, "escribiendo", tamano);
        EXPECT_TRUE(tiene_imagen(i, imagen_de(tamano)));
      }
    }
  }
}

// What concerns every pendrive before any is touched ends the run with one final record without
// "disco", and no pendrive is touched.
TEST_F(VariosPendrives, UnFalloDeTodosAntesDeTocarNadaEsUnSoloFinal) {
  listar();
  const auto corrida = correr((carpeta_ / "no-existe.iso").string(), {nombre(0), nombre(1)});
  EXPECT_EQ(corrida.codigo, 1);
  ASSERT_FALSE(corrida.registros.empty());
  EXPECT_EQ(corrida.registros.back(),
            aviso("error", "No se puede leer la ISO: No such file or directory (os error 2)"));
  // Looks at every record, not just the last: a single count would mean that some pendrive had
  // begun to be written.
  EXPECT_TRUE(std::none_of(corrida.registros.begin(), corrida.registros.end(),
                           [](const json& r) { return r["etapa"] == "listo" || r.contains("hecho"); }));
  EXPECT_TRUE(intacto(0));
  EXPECT_TRUE(intacto(1));
}

// Uses no fixture and no loop device, because the command line is refused before any disk matters;
// it therefore runs without root too.
TEST(VariosPendrivesLineaDeOrdenes, UnPendriveRepetidoOFormatearConVariosTerminanConDos) {
  CarpetaTemporal carpeta;
  const auto progreso = carpeta / "progreso.jsonl";
  escribir_archivo(progreso, "");
  struct Caso {
    std::vector<std::string> argumentos;
    std::string errores;
  };
  // The repeated sdb has sdc in between, so comparing only neighbouring names would not find it.
  const Caso casos[] = {
      {{"--modo", "copia", "--origen", "/x.iso", "--disco", "sdb", "--disco", "sdc", "--disco", "sdb",
        "--progreso", progreso.string()},
       "--disco repetido: sdb\n"},
      {{"--modo", "formatear", "--disco", "sdb", "--disco", "sdc", "--progreso", progreso.string()},
       "formatear admite un solo --disco\n"},
  };
  for (const auto& caso : casos) {
    std::vector<std::string> linea{"--ayudante"};
    linea.insert(linea.end(), caso.argumentos.begin(), caso.argumentos.end());
    const auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, linea);
    ASSERT_TRUE(salida.has_value()) << salida.error();
    EXPECT_EQ(salida->codigo, 2);
    EXPECT_EQ(salida->errores, caso.errores);
  }
  // A refused command line is reported on the error output with code 2, and the progress file
  // stays as it was created.
  EXPECT_EQ(leer_archivo(progreso), "");
}

// Streamed from the web once onto two pendrives; the digest, checked at the end, decides for both.
TEST_F(VariosPendrives, DesdeLaWebEnDosALaVez) {
  prueba::ServidorHttps servidor;
  prueba::VariableEntorno ca("SSL_CERT_FILE", servidor.ca().string());
  prueba::VariableEntorno directo("NO_PROXY", "127.0.0.1");
  const std::string datos = imagen_de(5 * kMiB + 123);
  servidor.poner("imagen.img", datos);
  listar();
  struct Caso {
    std::string sha256;
    int codigo;
    json final_propio;
    json ultimo;
  };
  const std::string no_coincide =
      "Lo descargado no coincide con el original (SHA-256): el pendrive quedó mal grabado. Vuelve a "
      "intentarlo.";
  // Sixty-four letters "a" have the length and digits of a real SHA-256, so the second case is
  // refused for not matching the data and not for its form.
  const Caso casos[] = {
      {prueba::sha256_de(datos), 0, aviso("listo", ""), aviso("listo", "2 de 2 pendrives listos")},
      {std::string(64, 'a'), 1, aviso("error", no_coincide), aviso("error", "Ningún pendrive quedó listo.")},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.sha256);
    const auto corrida =
        correr(servidor.url("/f/imagen.img"), {nombre(0), nombre(1)}, {"--sha256", caso.sha256});
    EXPECT_EQ(corrida.codigo, caso.codigo) << corrida.errores;
    ASSERT_FALSE(corrida.registros.empty());
    EXPECT_EQ(corrida.registros.back(), caso.ultimo);
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(nombre(i));
      const auto suyos = de_disco(corrida.registros, nombre(i));
      ASSERT_FALSE(suyos.empty());
      EXPECT_EQ(suyos.front(), aviso("preparando", "Conectando con el servidor…"));
      EXPECT_EQ(suyos.back(), caso.final_propio);
      // Expected for the wrong digest as well: the mismatch ends the pendrive with an error, but
      // what was written is not undone.
      EXPECT_TRUE(tiene_imagen(i, datos));
    }
    // Device 2 is listed by lsblk but not named with --disco, so it must keep its old content.
    EXPECT_TRUE(intacto(2));
  }
}

// Streamed onto two pendrives with the connection lost half way: the rest is asked for once for both,
// each pendrive shows the try and ends written and verified; a server that cannot continue the image
// ends both with an error and no pendrive ready.
TEST_F(VariosPendrives, DesdeLaWebEnDosSobreviveAUnCorte) {
  prueba::ServidorHttps servidor;
  prueba::VariableEntorno ca("SSL_CERT_FILE", servidor.ca().string());
  prueba::VariableEntorno directo("NO_PROXY", "127.0.0.1");
  prueba::VariableEntorno espera("VORLANE_RED_ESPERA_MS", "10");
  prueba::VariableEntorno estancamiento("VORLANE_RED_ESTANCAMIENTO_MS", "1500");
  const std::string datos = imagen_de(5 * kMiB + 123);
  servidor.poner("imagen.img", datos);
  listar();
  const json intento = aviso("reintentando", "Conexión perdida; reintentando (1 de 5)…");
  struct Caso {
    std::string ruta;
    bool listos;
  };
  // The image has 5243003 bytes, so 2500000 falls a little before its middle. The first two cases
  // lose the connection in different ways and recover; the third adds rango=ignorar, with which
  // the download cannot go on from where it stopped.
  const Caso casos[] = {
      {"/f/imagen.img?cortar=2500000&cortes=1", true},
      {"/f/imagen.img?parar=2500000&cortes=1", true},
      {"/f/imagen.img?cortar=2500000&cortes=1&rango=ignorar", false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.ruta);
    // The true digest is passed, so bytes lost or repeated where the download resumes would turn
    // the expected success into an error.
    const auto corrida =
        correr(servidor.url(caso.ruta), {nombre(0), nombre(1)}, {"--sha256", prueba::sha256_de(datos)});
    EXPECT_EQ(corrida.codigo, caso.listos ? 0 : 1) << corrida.errores;
    ASSERT_FALSE(corrida.registros.empty());
    EXPECT_EQ(corrida.registros.back(), caso.listos ? aviso("listo", "2 de 2 pendrives listos")
                                                    : aviso("error", "Ningún pendrive quedó listo."));
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(nombre(i));
      const auto suyos = de_disco(corrida.registros, nombre(i));
      ASSERT_FALSE(suyos.empty());
      // Exactly one, in the failing case too: the single download feeds both pendrives, and each
      // gets its own copy of the notice.
      EXPECT_EQ(std::count(suyos.begin(), suyos.end(), intento), 1);
      if (caso.listos) {
        // From the web the write is reported as "descargando-grabando", whereas an image from a
        // file uses "escribiendo".
        escrito_y_verificado(suyos, "descargando-grabando", datos.size());
        EXPECT_TRUE(tiene_imagen(i, datos));
      } else {
        EXPECT_EQ(suyos.back()["etapa"], "error");
        EXPECT_TRUE(suyos.back()["texto"].get<std::string>().starts_with(
            "Se cortó la lectura: se perdió la conexión y el servidor no permite seguir"))
            << suyos.back();
      }
    }
    EXPECT_TRUE(intacto(2));
  }
}

}  // namespace
}  // namespace vorlane
