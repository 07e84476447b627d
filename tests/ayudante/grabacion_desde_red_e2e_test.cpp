// The built program as the helper, streaming an image from the local HTTPS server onto a loop device
// that a stand-in lsblk offers as a USB pendrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/registros.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"
#include "plataforma/proceso.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

using prueba::sha256_de;

constexpr std::uint64_t kDisco = 16 << 20;

// The local HTTPS server, trusted and reached directly, a folder for the pendrive's file and the
// progress file, and the stand-in tools first in PATH.
struct RedDePrueba {
  prueba::ServidorHttps servidor;
  prueba::CarpetaTemporal carpeta;
  prueba::Sustitutos sustitutos;
  prueba::VariableEntorno ca{"SSL_CERT_FILE", servidor.ca().string()};
  prueba::VariableEntorno directo{"NO_PROXY", "127.0.0.1"};
};

TEST(DescargarYGrabarConElPrograma, GrabaDesdeLaWebOLoDejaIntacto) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  RedDePrueba red;
  prueba::ServidorHttps& servidor = red.servidor;
  const prueba::CarpetaTemporal& carpeta = red.carpeta;

  const std::string imagen = prueba::imagen_de((5 << 20) + 123, 9);
  servidor.poner("imagen.img", imagen);
  const std::string sha = sha256_de(imagen);

  struct Caso {
    std::string ruta;
    std::string sha256;
    int codigo;
    nlohmann::json final_;
    bool escrito;  // the device holds the image; otherwise it is untouched
  };
  const Caso casos[] = {
      {"/f/imagen.img", sha, 0, {{"etapa", "listo"}, {"texto", ""}}, true},
      {"/redir/2/f/imagen.img?gzip=1", sha, 0, {{"etapa", "listo"}, {"texto", ""}}, true},
      {"/f/imagen.img",
       std::string(64, 'a'),
       1,
       {{"etapa", "error"},
        {"texto",
         "Lo descargado no coincide con el original (SHA-256): el pendrive quedó mal grabado. Vuelve a "
         "intentarlo."}},
       true},
      {"/f/no-esta.img",
       sha,
       1,
       {{"etapa", "error"}, {"texto", "No se pudo descargar: http status: 404"}},
       false},
      {"/f/imagen.img?longitud=" + std::to_string(kDisco + 1),
       sha,
       1,
       {{"etapa", "error"}, {"texto", "El pendrive es más chico que la ISO."}},
       false},
      // Answers nobody asked for never reach the pendrive: a gzip body when the request took only
      // "identity" (it decodes to 64 MiB, four times the disk), and a redirect to plain HTTP.
      {"/f/imagen.img?bomba=64",
       sha,
       1,
       {{"etapa", "error"},
        {"texto",
         "No se pudo descargar: el servidor mandó los datos codificados (content-encoding: gzip) sin que se "
         "le pidiera"}},
       false},
      {"/redir/1/a-http/f/imagen.img",
       sha,
       1,
       {{"etapa", "error"},
        {"texto", "No se pudo descargar: el servidor redirigió a una dirección que no es https"}},
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta + " " + c.sha256);
    prueba::DispositivoBucle bucle(carpeta / "pendrive.img", kDisco, '\xEE');
    prueba::lsblk_que_lista(red.sustitutos, bucle.nombre(), kDisco);
    const auto progreso = carpeta / "progreso.jsonl";
    prueba::escribir_archivo(progreso, "");

    auto salida = plataforma::lanzar_y_esperar(
        VORLANE_EJECUTABLE, {"--ayudante", "--modo", "copia", "--origen", servidor.url(c.ruta), "--disco",
                             bucle.nombre(), "--progreso", progreso.string(), "--sha256", c.sha256});
    ASSERT_TRUE(salida.has_value()) << salida.error();
    EXPECT_EQ(salida->codigo, c.codigo) << salida->errores;

    auto r = prueba::registros_de(progreso);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front(), (nlohmann::json{{"etapa", "preparando"}, {"texto", "Conectando con el servidor…"}}));
    EXPECT_EQ(r.back(), c.final_);
    const std::string disco = bucle.contenido();
    if (c.escrito) {
      EXPECT_TRUE(disco.compare(0, imagen.size(), imagen) == 0);
      // The last sector is filled up with zeros; past it the device keeps what it had.
      EXPECT_EQ(disco.substr(imagen.size(), 512 - 123), std::string(512 - 123, '\0'));
      EXPECT_EQ(disco.substr(imagen.size() + 512 - 123, 4096), std::string(4096, '\xEE'));
      // Read back from the device after the final flush, and found whole.
      const auto terminando =
          std::find_if(r.begin(), r.end(), [](const auto& x) { return x["etapa"] == "terminando"; });
      ASSERT_NE(terminando, r.end());
      EXPECT_EQ(
          r[r.size() - 2],
          (nlohmann::json{{"etapa", "verificando"}, {"hecho", imagen.size()}, {"total", imagen.size()}}));
      EXPECT_TRUE(std::all_of(terminando + 1, r.end() - 1,
                              [](const auto& x) { return x["etapa"] == "verificando"; }));
    } else {
      EXPECT_EQ(disco, std::string(kDisco, '\xEE'));
      EXPECT_EQ(r.size(), 2u);
    }
  }
}

// A connection lost half way: the helper asks for the rest and writes the image whole, each try a
// record the page shows; an answer that cannot continue the image ends the run with an error and no
// "listo". Short waits from the helper's environment keep the test quick.
TEST(DescargarYGrabarConElPrograma, SobreviveAUnCorteOTerminaSinListo) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  RedDePrueba red;
  prueba::ServidorHttps& servidor = red.servidor;
  const prueba::CarpetaTemporal& carpeta = red.carpeta;
  prueba::VariableEntorno espera("VORLANE_RED_ESPERA_MS", "10");
  prueba::VariableEntorno estancamiento("VORLANE_RED_ESTANCAMIENTO_MS", "1500");

  const std::string imagen = prueba::imagen_de((6 << 20) + 321, 4);
  servidor.poner("imagen.img", imagen);
  const std::string sha = sha256_de(imagen);
  const auto intento = [](int i) {
    return nlohmann::json{{"etapa", "reintentando"},
                          {"texto", "Conexión perdida; reintentando (" + std::to_string(i) + " de 5)…"}};
  };
  struct Caso {
    std::string ruta;
    int intentos;
    std::string error;  // "" when written and verified; else the start of the final error text
  };
  const Caso casos[] = {
      {"/f/imagen.img?cortar=3000000&cortes=1", 1, ""},
      {"/f/imagen.img?parar=3000000&cortes=1", 1, ""},
      {"/f/imagen.img?cortar=3000000&cortes=1&ocupado=3", 4, ""},
      {"/f/imagen.img?cortar=3000000&cortes=1&ocupado=5", 5,
       "Se cortó la lectura: la conexión con el servidor se perdió y no volvió tras 5 intentos"},
      {"/f/imagen.img?cortar=3000000&cortes=1&rango=ignorar", 1,
       "Se cortó la lectura: se perdió la conexión y el servidor no permite seguir desde donde iba"},
      {"/f/imagen.img?cortar=3000000&cortes=1&etag=cambia", 1,
       "Se cortó la lectura: se perdió la conexión y, al volver, el archivo del servidor ya no era el mismo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    prueba::DispositivoBucle bucle(carpeta / "pendrive.img", kDisco, '\xEE');
    prueba::lsblk_que_lista(red.sustitutos, bucle.nombre(), kDisco);
    const auto progreso = carpeta / "progreso.jsonl";
    prueba::escribir_archivo(progreso, "");
    auto salida = plataforma::lanzar_y_esperar(
        VORLANE_EJECUTABLE, {"--ayudante", "--modo", "copia", "--origen", servidor.url(c.ruta), "--disco",
                             bucle.nombre(), "--progreso", progreso.string(), "--sha256", sha});
    ASSERT_TRUE(salida.has_value()) << salida.error();
    const auto r = prueba::registros_de(progreso);
    ASSERT_FALSE(r.empty());
    std::vector<nlohmann::json> intentos, esperados;
    for (const auto& x : r)
      if (x["etapa"] == "reintentando") intentos.push_back(x);
    for (int i = 1; i <= c.intentos; ++i) esperados.push_back(intento(i));
    EXPECT_EQ(intentos, esperados);
    EXPECT_TRUE(std::none_of(r.begin(), r.end(), [](const auto& x) { return x["etapa"] == "listo"; }) ==
                !c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(salida->codigo, 0) << salida->errores;
      EXPECT_EQ(r.back(), (nlohmann::json{{"etapa", "listo"}, {"texto", ""}}));
      EXPECT_EQ(
          r[r.size() - 2],
          (nlohmann::json{{"etapa", "verificando"}, {"hecho", imagen.size()}, {"total", imagen.size()}}));
      EXPECT_TRUE(bucle.contenido().compare(0, imagen.size(), imagen) == 0);
    } else {
      EXPECT_EQ(salida->codigo, 1);
      EXPECT_EQ(r.back()["etapa"], "error");
      EXPECT_THAT(r.back()["texto"].get<std::string>(), testing::StartsWith(c.error));
      EXPECT_THAT(
          r.back()["texto"].get<std::string>(),
          testing::EndsWith("El pendrive quedó a medio grabar: comprueba la conexión a internet y vuelve a "
                            "prepararlo."));
    }
  }
}

}  // namespace
}  // namespace vorlane
