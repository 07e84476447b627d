// The download when the world around it fails: the download folder's file system fills up or runs out
// of entries, the connection is cut or stalls again and again. Nothing that arrived is lost: the
// partial file keeps it and the next call continues from its end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "apoyo/datos_prueba.h"
#include "apoyo/montaje_tmpfs.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"
#include "descarga/descarga.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using prueba::describir;
using prueba::escribir_archivo;
using prueba::imagen_de;
using prueba::leer_archivo;
using prueba::MontajeTmpfs;
using prueba::sha256_de;
using ::testing::EndsWith;

constexpr std::size_t kMiB = 1 << 20;
const char kSinSitio[] = "No space left on device (os error 28)";

class FallosDescarga : public prueba::ConServidorHttps {
 protected:
  std::filesystem::path descargas() const { return carpeta_ / "descargas"; }
  std::filesystem::path final_(const std::string& nombre) const { return descargas() / nombre; }
  std::filesystem::path parcial(const std::string& nombre) const {
    return descargas() / (nombre + ".parcial");
  }

  std::string bajar(const std::string& ruta, const std::string& nombre, const std::string& sha,
                    std::chrono::milliseconds estancamiento = 60s) {
    peticiones_antes_ = srv().peticiones().size();
    return describir(descargar(
        srv().url(ruta), nombre, sha, [](const nlohmann::json&) {},
        EntornoDescarga{descargas(),
                        srv().agente(estancamiento),
                        std::chrono::steady_clock::now,
                        {},
                        AjustesReintento{5, 1ms, estancamiento}}));
  }

  // The Range header of the one request the last `bajar` sent, if it had one.
  std::optional<std::string> rango_pedido() const {
    const auto todas = srv().peticiones();
    EXPECT_EQ(todas.size(), peticiones_antes_ + 1);
    if (todas.size() <= peticiones_antes_) return std::nullopt;
    return prueba::ServidorHttps::cabecera(todas.back(), "range");
  }

  // The Range headers of every request the last `bajar` sent.
  std::vector<std::optional<std::string>> rangos_pedidos() const {
    const auto todas = srv().peticiones();
    std::vector<std::optional<std::string>> rangos;
    for (auto i = peticiones_antes_; i < todas.size(); ++i)
      rangos.push_back(prueba::ServidorHttps::cabecera(todas[i], "range"));
    return rangos;
  }

  prueba::CarpetaTemporal carpeta_;
  std::size_t peticiones_antes_ = 0;
};

TEST_F(FallosDescarga, DiscoLlenoGuardaLoQueCupoYLaSiguienteSigueDesdeAhi) {
  if (::geteuid() != 0) GTEST_SKIP() << "montar un sistema de archivos pequeño necesita root";
  MontajeTmpfs tmpfs(carpeta_.ruta(), "size=4m");
  // Half the room is taken, so the image runs out of space part way.
  escribir_archivo(carpeta_ / "relleno", std::string(2 * kMiB, 'r'));
  const std::string datos = imagen_de(3 * kMiB + 12345);
  srv().poner("llena.iso", datos);

  EXPECT_EQ(bajar("/f/llena.iso", "llena.iso", sha256_de(datos)),
            std::string("FALLO: No se pudo guardar: ") + kSinSitio);
  const std::string guardado = leer_archivo(parcial("llena.iso"));
  ASSERT_GT(guardado.size(), 0u);
  ASSERT_LT(guardado.size(), datos.size());
  EXPECT_TRUE(guardado == datos.substr(0, guardado.size())) << "el parcial no es el principio de la imagen";
  EXPECT_FALSE(std::filesystem::exists(final_("llena.iso")));

  std::filesystem::remove(carpeta_ / "relleno");
  EXPECT_EQ(bajar("/f/llena.iso", "llena.iso", sha256_de(datos)), final_("llena.iso").string());
  EXPECT_EQ(rango_pedido(), "bytes=" + std::to_string(guardado.size()) + "-");
  EXPECT_TRUE(leer_archivo(final_("llena.iso")) == datos);
  EXPECT_FALSE(std::filesystem::exists(parcial("llena.iso")));
}

TEST_F(FallosDescarga, SinEntradasLibresNiCarpetaNiParcial) {
  if (::geteuid() != 0) GTEST_SKIP() << "montar un sistema de archivos pequeño necesita root";
  srv().poner("inodos.iso", imagen_de(1000));
  struct Caso {
    const char* opciones;
    bool carpeta_creada;  // the download folder is already there
    std::string esperado;
  };
  // The root of a tmpfs takes one entry of its own.
  const Caso casos[] = {
      {"nr_inodes=1", false, "FALLO: " + descargas().string() + ": " + kSinSitio},
      {"nr_inodes=2", true, std::string("FALLO: ") + kSinSitio},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.opciones);
    MontajeTmpfs tmpfs(carpeta_.ruta(), caso.opciones);
    if (caso.carpeta_creada) std::filesystem::create_directory(descargas());
    EXPECT_EQ(bajar("/f/inodos.iso", "inodos.iso", sha256_de(imagen_de(1000))), caso.esperado);
    EXPECT_FALSE(std::filesystem::exists(parcial("inodos.iso")));
    EXPECT_FALSE(std::filesystem::exists(final_("inodos.iso")));
  }
}

// A cut, then a stall, each on a call that resumed the one before and whose new tries all failed
// (the server busy): every piece stays, in order, and the last call completes the image, verified.
TEST_F(FallosDescarga, CortesYEstancamientosSucesivosSumanAlParcial) {
  const std::string datos = imagen_de(3 * kMiB + 777);
  const std::string sha = sha256_de(datos);
  srv().poner("tramos.iso", datos);

  const std::string cortada = bajar("/f/tramos.iso?cortar=1000000&cortes=1&ocupado=5", "tramos.iso", sha);
  EXPECT_EQ(cortada,
            "FALLO: Se cortó la descarga: la conexión con el servidor se perdió y no volvió tras 5 intentos "
            "(http status: 503). Vuelve a intentarlo: seguirá desde donde iba.");
  EXPECT_EQ(
      rangos_pedidos(),
      (std::vector<std::optional<std::string>>({std::nullopt, "bytes=1000000-", "bytes=1000000-",
                                                "bytes=1000000-", "bytes=1000000-", "bytes=1000000-"})));
  EXPECT_TRUE(leer_archivo(parcial("tramos.iso")) == datos.substr(0, 1000000));

  // The stall limit is the agent's; a short one keeps the test quick.
  EXPECT_THAT(bajar("/f/tramos.iso?parar=1000000&cortes=1&ocupado=5", "tramos.iso", sha, 2s),
              EndsWith("(http status: 503). Vuelve a intentarlo: seguirá desde donde iba."));
  EXPECT_EQ(rangos_pedidos().front(), "bytes=1000000-");
  EXPECT_TRUE(leer_archivo(parcial("tramos.iso")) == datos.substr(0, 2000000));

  EXPECT_EQ(bajar("/f/tramos.iso", "tramos.iso", sha), final_("tramos.iso").string());
  EXPECT_EQ(rango_pedido(), "bytes=2000000-");
  EXPECT_TRUE(leer_archivo(final_("tramos.iso")) == datos);
  EXPECT_FALSE(std::filesystem::exists(parcial("tramos.iso")));
}

// A server that answers with what nobody asked for: a body gzip-encoded although the request took only
// "identity" (a small answer that decodes to far more than the image), or a redirect that leaves https.
// Neither is read: the download fails at once, nothing is kept, and the image is never taken from
// plain HTTP.
TEST_F(FallosDescarga, RespuestasNoPedidasNoSeLeen) {
  const std::string datos = imagen_de(kMiB + 99);
  srv().poner("hostil.iso", datos);
  struct Caso {
    std::string ruta;
    std::string fallo;
  };
  const Caso casos[] = {
      {"/f/hostil.iso?bomba=64",
       "FALLO: No se pudo descargar: el servidor mandó los datos codificados (content-encoding: gzip) sin "
       "que se le pidiera"},
      {"/a-http/f/hostil.iso",
       "FALLO: No se pudo descargar: el servidor redirigió a una dirección que no es https"},
      {"/redir/2/a-http/f/hostil.iso",
       "FALLO: No se pudo descargar: el servidor redirigió a una dirección que no es https"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    const auto antes = srv().peticiones().size();
    EXPECT_EQ(bajar(c.ruta, "hostil.iso", sha256_de(datos)), c.fallo);
    EXPECT_EQ(prueba::ServidorHttps::cabecera(srv().peticiones().at(antes), "accept-encoding"), "identity");
    // Not a byte of the answer was kept, and the plain HTTP server was never asked for the file.
    for (const auto& p : srv().peticiones()) EXPECT_NE(p["ruta"], "/f/hostil.iso");
    EXPECT_FALSE(std::filesystem::exists(parcial("hostil.iso")));
    EXPECT_FALSE(std::filesystem::exists(final_("hostil.iso")));
  }
}

}  // namespace
}  // namespace vorlane
