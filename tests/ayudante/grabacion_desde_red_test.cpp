// The image streamed from the web onto a disk, with a plain file standing in for the disk.
#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/datos_prueba.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"
#include "ayudante/grabacion_desde_red.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using prueba::imagen_de;
using prueba::sha256_de;

const char* const kNoCoincide =
    "Lo descargado no coincide con el original (SHA-256): el pendrive quedó mal grabado. Vuelve a "
    "intentarlo.";
// These constants are whole progress lines compared as text, so key order and spacing count as
// much as the values.
const char* const kConectando = R"({"etapa":"preparando","texto":"Conectando con el servidor…"})";
const char* const kTerminando =
    R"({"etapa":"terminando","texto":"Terminando de grabar (no lo desconectes)…"})";

// Rereads the file on each call, so it gives the records as they stand now. An empty file gives an
// empty list, and the newline that ends the last record adds no blank entry.
std::vector<std::string> lineas(const std::filesystem::path& ruta) {
  std::vector<std::string> v;
  std::istringstream s(prueba::leer_archivo(ruta));
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

// Runs the download job against the test server with a 16 MiB file as the disk. Each run through
// grabar() resets the two flags and the request mark, but the disk and progress files keep their
// contents, so a test that loops over cases has to refill them itself.
class DescargarYGrabar : public prueba::ConServidorHttps {
 protected:
  // Larger than every image served here (6 MiB at most), so bytes past the end of the image can be
  // checked too.
  static constexpr std::uint64_t kDisco = 16 << 20;

  void SetUp() override {
    // The filler is not zero, which lets a test tell an untouched byte from one written as
    // padding.
    prueba::escribir_archivo(disco_, std::string(kDisco, '\xEE'));
    prueba::escribir_archivo(progreso_, "");
  }

  // `tamano` is only the size the job is told; the file behind it stays at kDisco bytes. Passing
  // 8192 therefore imitates a small pendrive without making another file.
  Resultado<void> grabar(const std::string& ruta, std::optional<std::string> sha,
                         std::uint64_t tamano = kDisco, std::chrono::milliseconds estancamiento = 60s) {
    abierto_ = reescaneado_ = false;
    // The server's request list keeps growing through a test, so its length here marks where this
    // run's own requests begin.
    peticiones_antes_ = srv().peticiones().size();
    auto progreso = ArchivoProgreso::abrir(progreso_);
    EXPECT_TRUE(progreso.has_value());
    AccesoDisco acceso{
        [&](const std::string& id, const plataforma::IdentidadDisco&) -> Resultado<plataforma::Archivo> {
          EXPECT_EQ(id, "loop9");
          abierto_ = true;
          // Written from its first byte and never truncated, and read back, as the raw
          // disk is.
          return plataforma::Archivo(::open(disco_.c_str(), O_RDWR | O_CLOEXEC));
        },
        [&](const std::string&) { reescaneado_ = true; }};
    return en_un_pendrive(srv().url(ruta), std::move(sha), tamano, *progreso, srv().agente(estancamiento),
                          acceso);
  }

  // The job on one pendrive, `loop9` of `tamano` bytes: its failure, whether it concerns the job or the
  // pendrive alone.
  static Resultado<void> en_un_pendrive(const std::string& url, std::optional<std::string> sha,
                                        std::uint64_t tamano, ArchivoProgreso& progreso, const Agente& agente,
                                        const AccesoDisco& acceso) {
    Encargo encargo;
    encargo.pedido = {Modo::copia, url, {{"loop9"}}, std::move(sha)};
    std::vector<PendriveEnCurso> pendrives;
    pendrives.push_back({"loop9", progreso, Disco{"loop9", "Pendrive", tamano, "Disco loop9"}});
    // New tries come at once: a millisecond's wait, doubled each time.
    auto hecho = descargar_y_grabar(encargo, pendrives, agente, {}, acceso,
                                    AjustesReintento{5, 1ms, agente.limite_estancamiento});
    // A failure can come back in two ways: as the result of the whole job, or as a pendrive marked
    // as discarded with its own reason. Both are folded into one result, so the tests compare a
    // single error.
    if (!hecho) return hecho;
    if (pendrives.front().descartado) return fallo(pendrives.front().motivo);
    return {};
  }

  // The records before the pendrive's own final error record, if there is one.
  std::vector<std::string> registros_previos() const {
    // Only a final error is dropped, and only if it is the last line. After a 404 the file holds
    // the connecting record and then the error, and just the first is returned.
    auto v = lineas(progreso_);
    if (!v.empty() && v.back().starts_with(R"({"etapa":"error")")) v.pop_back();
    return v;
  }

  std::size_t peticiones_nuevas() const { return srv().peticiones().size() - peticiones_antes_; }
  std::string disco() const { return prueba::leer_archivo(disco_); }

  // Must stay declared before disco_ and progreso_: members are initialised in declaration order,
  // and both paths are built from this folder.
  prueba::CarpetaTemporal carpeta_;
  std::filesystem::path disco_ = carpeta_ / "disco.img";
  std::filesystem::path progreso_ = carpeta_ / "progreso.jsonl";
  bool abierto_ = false, reescaneado_ = false;
  std::size_t peticiones_antes_ = 0;
};

TEST_F(DescargarYGrabar, GrabaLaImagenYComprueba) {
  const std::string datos = imagen_de(1000);
  srv().poner("mil.img", datos);
  std::string mayusculas = sha256_de(datos);
  // The digest is given in capitals to check that letter case does not matter when it is compared.
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(grabar("/f/mil.img", mayusculas).has_value());
  EXPECT_TRUE(reescaneado_);
  // One sector-padded write of 1,024 bytes; the rest of the disk untouched.
  EXPECT_EQ(disco().substr(0, 1024), datos + std::string(24, '\0'));
  EXPECT_EQ(disco().substr(1024), std::string(kDisco - 1024, '\xEE'));
  // The counts are image bytes, 1000, and not the 1,024 bytes that reach the disk after padding.
  EXPECT_THAT(lineas(progreso_),
              ElementsAre(kConectando, R"({"etapa":"descargando-grabando","hecho":1000,"total":1000})",
                          kTerminando, R"({"etapa":"verificando","hecho":1000,"total":1000})"));
}

TEST_F(DescargarYGrabar, SinLargoAnunciadoCadaBloqueDaSuCuenta) {
  // One byte more than 4 MiB, so the download takes two blocks: the counts are 4194304 and then
  // 4194305, with a total of 0 while the size is unknown.
  const std::string datos = imagen_de((4 << 20) + 1);
  srv().poner("sin-largo.img", datos);
  ASSERT_TRUE(grabar("/f/sin-largo.img?longitud=ausente", sha256_de(datos)).has_value());
  EXPECT_EQ(disco().substr(0, datos.size()), datos);
  // The pendrive is read back once the size is known; a count within 250 ms of the previous record
  // may be held back, the last one never is.
  const auto registros = lineas(progreso_);
  // Five is the least possible: connecting, two download counts, finishing and the last
  // verification count. The check also keeps begin() + 4 below within range.
  ASSERT_GE(registros.size(), 5u);
  EXPECT_THAT(std::vector(registros.begin(), registros.begin() + 4),
              ElementsAre(kConectando, R"({"etapa":"descargando-grabando","hecho":4194304,"total":0})",
                          R"({"etapa":"descargando-grabando","hecho":4194305,"total":0})", kTerminando));
  EXPECT_EQ(registros.back(), R"({"etapa":"verificando","hecho":4194305,"total":4194305})");
}

// The upper limit is inclusive: 8192 bytes fit a disk of 8192. The next test refuses 8193 on the
// same size.
TEST_F(DescargarYGrabar, ImagenTanGrandeComoElDisco) {
  const std::string datos = imagen_de(8192);
  srv().poner("justa.img", datos);
  ASSERT_TRUE(grabar("/f/justa.img", sha256_de(datos), 8192).has_value());
  EXPECT_EQ(disco().substr(0, 8192), datos);
}

TEST_F(DescargarYGrabar, FallosAntesDeBorrarNoTocanElDisco) {
  const std::string datos = imagen_de(8193);
  srv().poner("grande.img", datos);
  struct Caso {
    std::string ruta;
    std::optional<std::string> sha;
    std::string error;
    std::vector<std::string> registros;
    std::size_t peticiones;
  };
  // Without a digest nothing is requested or recorded. The redirect case counts 11 requests, the
  // first plus ten followed redirects, and the eleventh redirect is refused. The last image is one
  // byte over the 8192 given as the disk size, and one request is enough to find out.
  const Caso casos[] = {
      {"/f/grande.img", std::nullopt, "falta el SHA-256 de la descarga", {}, 0},
      {"/f/no-esta.img", sha256_de(datos), "No se pudo descargar: http status: 404", {kConectando}, 1},
      {"/redir/11/f/grande.img",
       sha256_de(datos),
       "No se pudo descargar: too many redirects",
       {kConectando},
       11},
      {"/f/grande.img", sha256_de(datos), "El pendrive es más chico que la ISO.", {kConectando}, 1},
  };
  for (const auto& c : casos) {
    // Emptied for each case so that registros_previos() sees only the records of this run.
    prueba::escribir_archivo(progreso_, "");
    auto r = grabar(c.ruta, c.sha, 8192);
    EXPECT_EQ(r, Resultado<void>(fallo(c.error))) << c.ruta;
    EXPECT_FALSE(abierto_) << c.error;
    EXPECT_EQ(registros_previos(), c.registros) << c.error;
    EXPECT_EQ(peticiones_nuevas(), c.peticiones) << c.error;
  }
  // Checked once after the loop: the disk is not refilled between cases, so a write by any of them
  // would still show here.
  EXPECT_EQ(disco(), std::string(kDisco, '\xEE'));
}

TEST_F(DescargarYGrabar, DigestoDistintoTrasGrabarlaEntera) {
  const std::string datos = imagen_de(5000);
  srv().poner("distinta.img", datos);
  // A digest of 63 characters can never equal a full one of 64. The mismatch comes to light only
  // after the whole image is on the disk, which the next checks confirm.
  auto r = grabar("/f/distinta.img", sha256_de(datos).substr(0, 63));
  EXPECT_EQ(r, Resultado<void>(fallo(kNoCoincide)));
  EXPECT_EQ(disco().substr(0, 5000), datos);
  // The rescan happens here as it does after a success, unlike after a lost connection that ends
  // the job.
  EXPECT_TRUE(reescaneado_);
}

// A connection lost half way is taken up again where it stopped: the image is written whole and
// verified, each try announced. A body that cannot be taken up again stops the job without a rescan,
// the pendrive half written: its first MiB, written last, stays zero.
TEST_F(DescargarYGrabar, ConexionPerdidaSeRetomaOParaSinReescanear) {
  // The cut at 5,000,000 falls inside the second 4 MiB block, 805,696 bytes past its start, so the
  // download has to resume in the middle of a block.
  const std::string datos = imagen_de(6 << 20);
  srv().poner("corte.img", datos);
  const std::string sha = sha256_de(datos);
  const std::string kMedio =
      ". El pendrive quedó a medio grabar: comprueba la conexión a internet y vuelve a prepararlo.";
  // dump() writes the keys in sorted order, which gives the same text as the line in the progress
  // file.
  const auto intento = [](int i) {
    return nlohmann::json{{"etapa", "reintentando"}, {"texto", texto_reintento(i, 5)}}.dump();
  };
  struct Caso {
    std::string ruta;
    std::vector<std::string> intentos;
    std::string error;  // "" when written whole
  };
  // Busy answers use up tries: with `ocupado=2` the first two fail and the third succeeds, while
  // with `ocupado=5` all five are spent. In the last three cases the server does answer, but with
  // something that cannot continue the image, so the job ends after a single try.
  const Caso casos[] = {
      {"/f/corte.img?cortar=5000000&cortes=1", {intento(1)}, ""},
      {"/f/corte.img?parar=5000000&cortes=1", {intento(1)}, ""},
      {"/f/corte.img?cortar=5000000&cortes=1&ocupado=2", {intento(1), intento(2), intento(3)}, ""},
      {"/f/corte.img?cortar=5000000&cortes=1&ocupado=5",
       {intento(1), intento(2), intento(3), intento(4), intento(5)},
       "Se cortó la lectura: la conexión con el servidor se perdió y no volvió tras 5 intentos (http status: "
       "503)" +
           kMedio},
      {"/f/corte.img?cortar=5000000&cortes=1&rango=ignorar",
       {intento(1)},
       "Se cortó la lectura: se perdió la conexión y el servidor no permite seguir desde donde iba: mandó el "
       "archivo entero otra vez" +
           kMedio},
      {"/f/corte.img?cortar=5000000&cortes=1&etag=cambia",
       {intento(1)},
       "Se cortó la lectura: se perdió la conexión y, al volver, el archivo del servidor ya no era el mismo: "
       "lo "
       "cambiaron mientras se descargaba" +
           kMedio},
      {"/f/corte.img?cortar=5000000&cortes=1&desde=0",
       {intento(1)},
       "Se cortó la lectura: se perdió la conexión y, al volver, el servidor mandó otra parte del archivo "
       "que la "
       "pedida" +
           kMedio},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    // Every case serves the same image, so without this refill the bytes left by an earlier case
    // could make a later one pass.
    prueba::escribir_archivo(disco_, std::string(kDisco, '\xEE'));
    prueba::escribir_archivo(progreso_, "");
    // The `parar` case is noticed only through the stall limit, so 2 s replaces the default of 60
    // s to keep the test short.
    auto r = grabar(c.ruta, sha, kDisco, 2s);
    EXPECT_TRUE(abierto_);
    std::vector<std::string> intentos;
    for (const auto& l : lineas(progreso_))
      if (l.find("reintentando") != std::string::npos) intentos.push_back(l);
    EXPECT_EQ(intentos, c.intentos);
    const auto peticiones = srv().peticiones();
    // The entry at peticiones_antes_ is the first request and the one after it is the first retry.
    // That retry must ask from byte 5,000,000, exactly what had already arrived, so nothing is
    // fetched twice or skipped.
    ASSERT_GE(peticiones.size(), peticiones_antes_ + 2);
    EXPECT_EQ(prueba::ServidorHttps::cabecera(peticiones[peticiones_antes_ + 1], "range"), "bytes=5000000-");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_TRUE(reescaneado_);
      // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
      EXPECT_TRUE(disco().substr(0, datos.size()) == datos);
      // Every record but the tries is as it is without a cut.
      const auto l = lineas(progreso_);
      EXPECT_EQ(l.front(), kConectando);
      EXPECT_EQ(l.back(), R"({"etapa":"verificando","hecho":6291456,"total":6291456})");
    } else {
      EXPECT_EQ(r, Resultado<void>(fallo(c.error)));
      EXPECT_FALSE(reescaneado_);
      EXPECT_TRUE(disco().substr(0, 1 << 20) == std::string(1 << 20, '\0'));
      // Covers 1 MiB up to 4 MiB, the rest of the first block, which had arrived whole before the
      // cut. What lies beyond is left unchecked.
      EXPECT_TRUE(disco().substr(1 << 20, 3 << 20) == datos.substr(1 << 20, 3 << 20));
    }
  }
}

// Builds its own disk access instead of using grabar(), because the opener has to fail. The error
// must come back word for word, with nothing added, and a rescan fails the test.
TEST_F(DescargarYGrabar, FalloAlAbrirElDiscoSeDevuelveTalCual) {
  srv().poner("x.img", "x");
  auto progreso = ArchivoProgreso::abrir(progreso_);
  ASSERT_TRUE(progreso.has_value());
  AccesoDisco acceso{
      [](const std::string&, const plataforma::IdentidadDisco&) -> Resultado<plataforma::Archivo> {
        return fallo("No se pudo abrir el pendrive: X");
      },
      [](const std::string&) { ADD_FAILURE() << "no debe reescanear"; }};
  EXPECT_EQ(en_un_pendrive(srv().url("/f/x.img"), sha256_de("x"), kDisco, *progreso, srv().agente(), acceso),
            Resultado<void>(fallo("No se pudo abrir el pendrive: X")));
}

}  // namespace
}  // namespace vorlane
