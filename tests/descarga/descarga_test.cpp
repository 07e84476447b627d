// The resumable, verified download against the local HTTPS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/datos_prueba.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"
#include "descarga/descarga.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using prueba::imagen_de;
using prueba::sha256_de;

const char* const kCortada = "Se cortó la descarga: ";
const char* const kSeguira = ". Vuelve a intentarlo: seguirá desde donde iba.";
const char* const kNoCoincide =
    "El archivo descargado no coincide con el original (SHA-256). Se borró; vuelve a intentarlo.";

using prueba::escribir_archivo;
using prueba::leer_archivo;

// A clock that moves forward by a fixed step each time it is read.
Reloj reloj_a_pasos(std::chrono::milliseconds paso) {
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  return [t, paso] { return *t += paso; };
}

struct Evento {
  std::string etapa;
  std::uint64_t hecho, total;
  bool operator==(const Evento&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Evento& e) {
    return o << e.etapa << " " << e.hecho << "/" << e.total;
  }
};

// Downloads go where the desktop keeps them (~/Descargas on a Spanish one), not to a fixed English name.
TEST(CarpetaDescargas, LaQueNombraElEscritorio) {
  prueba::CarpetaTemporal casa;
  const prueba::VariableEntorno home("HOME", casa.ruta().string());
  const prueba::VariableEntorno config("XDG_CONFIG_HOME", (casa / "config").string());
  EXPECT_EQ(carpeta_descargas(), casa / "Downloads" / "Vorlane USB");  // nothing named

  std::filesystem::create_directories(casa / "config");
  escribir_archivo(casa / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  EXPECT_EQ(carpeta_descargas(), casa / "Descargas" / "Vorlane USB");

  // A relative XDG_CONFIG_HOME is not a folder: ~/.config is read instead.
  const prueba::VariableEntorno relativa("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(carpeta_descargas(), casa / "Downloads" / "Vorlane USB");
  std::filesystem::create_directories(casa / ".config");
  escribir_archivo(casa / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/bajadas\"\n");
  EXPECT_EQ(carpeta_descargas(), std::filesystem::path("/srv/bajadas/Vorlane USB"));
}

TEST(Sha256, VectoresConocidos) {
  EXPECT_EQ(sha256_de(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_de("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  plataforma::Sha256 por_partes;
  std::string millon(1000000, 'a');
  por_partes.actualizar(std::as_bytes(std::span(millon).first(333333)));
  por_partes.actualizar(std::as_bytes(std::span(millon).subspan(333333)));
  EXPECT_EQ(por_partes.terminar(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Intervalo, MasDe250MilisegundosEnterosDesdeElAnterior) {
  std::vector<int> tiempos = {0, 250, 251, 400, 501, 502, 2000};
  std::size_t i = 0;
  Intervalo intervalo(
      [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(tiempos[i++])); });
  std::vector<bool> toca;
  while (i < tiempos.size()) toca.push_back(intervalo.toca());
  EXPECT_THAT(toca, ElementsAre(false, true, false, false, true, true));
}

TEST(NombreValido, ReglaDelNombre) {
  for (const char* mal : {"..\\x.iso", "a/b.iso", "C:x.iso", ".iso", "", "x\\y", "/abs"})
    EXPECT_FALSE(nombre_valido(mal)) << mal;
  for (const char* bien : {"x..iso", "imagen.iso", "Vorlane Studio OS 2.img", "x.", "ñ.iso"})
    EXPECT_TRUE(nombre_valido(bien)) << bien;
}

class Descarga : public prueba::ConServidorHttps {
 protected:
  void SetUp() override {
    carpeta_ = srv().archivos().parent_path() / ("descargas-" + std::to_string(++numero_));
  }
  void TearDown() override { std::filesystem::remove_all(carpeta_); }

  std::filesystem::path final_(const std::string& nombre) const { return carpeta_ / nombre; }
  std::filesystem::path parcial(const std::string& nombre) const { return carpeta_ / (nombre + ".parcial"); }

  // Downloads with a clock that never moves (so only the closing "verificando" record is sent)
  // unless told otherwise, and keeps the records sent.
  Resultado<std::string> bajar(const std::string& ruta, const std::string& nombre,
                               const std::optional<std::string>& sha, Reloj reloj = reloj_a_pasos(0ms),
                               std::chrono::milliseconds estancamiento = 60s) {
    eventos_.clear();
    avisos_.clear();
    auto enviar = [this](const nlohmann::json& r) {
      if (r.contains("texto")) {
        avisos_.push_back(r);
        return;
      }
      eventos_.push_back({r.at("etapa"), r.at("hecho"), r.at("total")});
      EXPECT_EQ(r.size(), 3u) << r.dump();
    };
    peticiones_antes_ = srv().peticiones().size();
    // New tries within the call come at once: a millisecond's wait, doubled each time.
    return descargar(srv().url(ruta), nombre, sha, enviar,
                     EntornoDescarga{carpeta_,
                                     srv().agente(estancamiento),
                                     std::move(reloj),
                                     {},
                                     AjustesReintento{5, 1ms, estancamiento}});
  }

  // Requests made by the last `bajar`.
  std::vector<nlohmann::json> peticiones_nuevas() const {
    auto todas = srv().peticiones();
    return {todas.begin() + static_cast<std::ptrdiff_t>(peticiones_antes_), todas.end()};
  }
  std::optional<std::string> rango_pedido() const {
    auto nuevas = peticiones_nuevas();
    EXPECT_EQ(nuevas.size(), 1u);
    return nuevas.empty() ? std::nullopt : prueba::ServidorHttps::cabecera(nuevas.back(), "range");
  }

  std::filesystem::path carpeta_;
  std::vector<Evento> eventos_;
  std::vector<nlohmann::json> avisos_;  // message records
  std::size_t peticiones_antes_ = 0;
  static inline int numero_ = 0;
};

TEST_F(Descarga, DireccionYNombreRechazadosSinTocarNada) {
  srv().poner("a.iso", "a");
  for (const char* url : {"HTTPS://127.0.0.1/f/a.iso", "http://127.0.0.1/f/a.iso"}) {
    auto r = descargar(
        url, "a.iso", std::nullopt, [](const nlohmann::json&) {}, EntornoDescarga{carpeta_, srv().agente()});
    EXPECT_EQ(r, Resultado<std::string>(fallo("Solo se descarga por https")));
  }
  for (const char* nombre : {"", ".iso", "a/b.iso"})
    EXPECT_EQ(bajar("/f/a.iso", nombre, std::nullopt),
              Resultado<std::string>(fallo("nombre de archivo inválido")));
  EXPECT_FALSE(std::filesystem::exists(carpeta_));
  EXPECT_TRUE(peticiones_nuevas().empty());
}

TEST_F(Descarga, CompletaVerificaYRenombra) {
  const std::string datos = imagen_de(3 * 1024 * 1024 + 5);
  srv().poner("completa.iso", datos);
  auto r = bajar("/f/completa.iso", "completa.iso", sha256_de(datos));
  ASSERT_EQ(r, Resultado<std::string>(final_("completa.iso").string()));
  EXPECT_EQ(leer_archivo(final_("completa.iso")), datos);
  EXPECT_FALSE(std::filesystem::exists(parcial("completa.iso")));
  EXPECT_EQ(rango_pedido(), std::nullopt);
  // A transfer that never reaches 250 ms sends no "descargando"; the check still closes at full size.
  EXPECT_THAT(eventos_, ElementsAre(Evento{"verificando", datos.size(), datos.size()}));
}

TEST_F(Descarga, ProgresoCadaMasDe250Ms) {
  const std::string datos = imagen_de(std::uint64_t{10} * 1024 * 1024);
  srv().poner("progreso.iso", datos);
  // Every clock reading is 300 ms after the previous one: each piece is reported.
  auto r = bajar("/f/progreso.iso", "progreso.iso", sha256_de(datos), reloj_a_pasos(300ms));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_FALSE(eventos_.empty());
  std::uint64_t anterior = 0;
  std::vector<Evento> verificando;
  for (const auto& e : eventos_) {
    if (e.etapa == "descargando") {
      EXPECT_TRUE(verificando.empty()) << "descargando después de verificando";
      EXPECT_EQ(e.total, datos.size());
      EXPECT_GT(e.hecho, anterior);
      anterior = e.hecho;
    } else {
      verificando.push_back(e);
    }
  }
  EXPECT_EQ(anterior, datos.size());
  const std::uint64_t t = datos.size(), cuatro = std::uint64_t{4} * 1024 * 1024;
  EXPECT_THAT(verificando, ElementsAre(Evento{"verificando", cuatro, t}, Evento{"verificando", 2 * cuatro, t},
                                       Evento{"verificando", t, t}, Evento{"verificando", t, t}));
}

TEST_F(Descarga, ReanudaDesdeElParcial) {
  const std::string datos = imagen_de(1048576 + 4000);
  srv().poner("reanuda.iso", datos);
  std::filesystem::create_directories(carpeta_);
  escribir_archivo(parcial("reanuda.iso"), datos.substr(0, 1048576));
  auto r = bajar("/f/reanuda.iso", "reanuda.iso", sha256_de(datos), reloj_a_pasos(300ms));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(rango_pedido(), "bytes=1048576-");
  EXPECT_EQ(leer_archivo(final_("reanuda.iso")), datos);
  ASSERT_FALSE(eventos_.empty());
  EXPECT_EQ(eventos_.front(), (Evento{"descargando", datos.size(), datos.size()}));
}

TEST_F(Descarga, ParcialVacioNoPideRango) {
  srv().poner("vacio.iso", "contenido");
  std::filesystem::create_directories(carpeta_);
  escribir_archivo(parcial("vacio.iso"), "");
  ASSERT_TRUE(bajar("/f/vacio.iso", "vacio.iso", std::nullopt).has_value());
  EXPECT_EQ(rango_pedido(), std::nullopt);
  EXPECT_EQ(leer_archivo(final_("vacio.iso")), "contenido");
}

TEST_F(Descarga, RangoRespondidoCon200EmpiezaDeCero) {
  const std::string datos = imagen_de(5000);
  srv().poner("entera.iso", datos);
  std::filesystem::create_directories(carpeta_);
  escribir_archivo(parcial("entera.iso"), "basura que no es el principio");
  auto r = bajar("/f/entera.iso?rango=ignorar", "entera.iso", sha256_de(datos), reloj_a_pasos(300ms));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(rango_pedido(), "bytes=29-");
  EXPECT_EQ(leer_archivo(final_("entera.iso")), datos);
  EXPECT_EQ(eventos_.front(), (Evento{"descargando", 5000, 5000}));
}

TEST_F(Descarga, TotalSegunContentLength) {
  const std::string datos = imagen_de(1500);
  srv().poner("largo.iso", datos);
  struct Caso {
    std::string consulta;
    std::uint64_t parcial;  // bytes already in the partial file
    std::uint64_t total;    // `total` of the records
  };
  const Caso casos[] = {
      {"", 1000, 1500},                   // 206 with 500 announced
      {"?longitud=ausente", 1000, 1000},  // no length: total is the offset, no completeness test
      {"?longitud=ausente", 0, 0},
      {"?longitud=%2B1500", 0, 1500},
      {"?longitud=1500a", 0, 0},  // the client frames the body by the digits; no total for us
  };
  for (const auto& c : casos) {
    std::filesystem::remove_all(carpeta_);
    std::filesystem::create_directories(carpeta_);
    if (c.parcial > 0) escribir_archivo(parcial("largo.iso"), datos.substr(0, c.parcial));
    auto r = bajar("/f/largo.iso" + c.consulta, "largo.iso", sha256_de(datos), reloj_a_pasos(300ms));
    ASSERT_TRUE(r.has_value()) << c.consulta << ": " << r.error();
    ASSERT_FALSE(eventos_.empty());
    EXPECT_EQ(eventos_.front(), (Evento{"descargando", 1500, c.total})) << c.consulta << " " << c.parcial;
    EXPECT_EQ(leer_archivo(final_("largo.iso")), datos);
  }
}

// A cut whose new tries all fail (the server busy for them) ends the call; the next one resumes.
TEST_F(Descarga, CortadaDejaElParcialYLaSiguienteSigue) {
  const std::string datos = imagen_de(1000);
  srv().poner("cortada.iso", datos);
  auto r = bajar("/f/cortada.iso?cortar=900&cortes=1&ocupado=5", "cortada.iso", sha256_de(datos));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), testing::StartsWith(kCortada));
  EXPECT_THAT(r.error(), testing::EndsWith(kSeguira));
  EXPECT_EQ(leer_archivo(parcial("cortada.iso")), datos.substr(0, 900));

  ASSERT_TRUE(bajar("/f/cortada.iso", "cortada.iso", sha256_de(datos)).has_value());
  EXPECT_EQ(rango_pedido(), "bytes=900-");
  EXPECT_EQ(leer_archivo(final_("cortada.iso")), datos);
}

// Stopped on request after the first piece: the partial file keeps what arrived, and the next call
// resumes from it. Stopped while an existing final file is checked: the file stays as it is.
TEST_F(Descarga, CanceladaDejaElParcialYLaSiguienteSigue) {
  const std::string datos = imagen_de(3 * 1024 * 1024 + 5);
  srv().poner("cancelada.iso", datos);
  auto r = descargar(
      srv().url("/f/cancelada.iso"), "cancelada.iso", sha256_de(datos), [](const nlohmann::json&) {},
      EntornoDescarga{carpeta_, srv().agente(), reloj_a_pasos(0ms), [] { return true; }});
  EXPECT_EQ(r, Resultado<std::string>(fallo(kDescargaCancelada)));
  const std::string guardado = leer_archivo(parcial("cancelada.iso"));
  ASSERT_FALSE(guardado.empty());
  ASSERT_LT(guardado.size(), datos.size());
  EXPECT_EQ(guardado, datos.substr(0, guardado.size()));
  EXPECT_FALSE(std::filesystem::exists(final_("cancelada.iso")));

  ASSERT_TRUE(bajar("/f/cancelada.iso", "cancelada.iso", sha256_de(datos)).has_value());
  EXPECT_EQ(rango_pedido(), "bytes=" + std::to_string(guardado.size()) + "-");
  EXPECT_EQ(leer_archivo(final_("cancelada.iso")), datos);

  r = descargar(
      srv().url("/f/cancelada.iso"), "cancelada.iso", sha256_de(datos), [](const nlohmann::json&) {},
      EntornoDescarga{carpeta_, srv().agente(), reloj_a_pasos(0ms), [] { return true; }});
  EXPECT_EQ(r, Resultado<std::string>(fallo(kDescargaCancelada)));
  EXPECT_EQ(leer_archivo(final_("cancelada.iso")), datos);
}

TEST_F(Descarga, SinLargoAnunciadoElCorteLoDetectaElDigesto) {
  // With no length announced, a body that ends early cannot be told from a whole one: the digest
  // catches it.
  const std::string datos = imagen_de(1000);
  srv().poner("sin-largo.iso", datos);
  auto r = bajar("/f/sin-largo.iso?longitud=ausente&cortar=900", "sin-largo.iso", sha256_de(datos));
  EXPECT_EQ(r, Resultado<std::string>(fallo(kNoCoincide)));
  EXPECT_FALSE(std::filesystem::exists(parcial("sin-largo.iso")));
}

TEST_F(Descarga, EstancadaEsCorteYDejaElParcial) {
  const std::string datos = imagen_de(2000);
  srv().poner("estancada.iso", datos);
  // Every request stalls after 700 bytes, and no new try is allowed.
  eventos_.clear();
  auto r = descargar(
      srv().url("/f/estancada.iso?parar=700"), "estancada.iso", std::nullopt, [](const nlohmann::json&) {},
      EntornoDescarga{carpeta_, srv().agente(), reloj_a_pasos(0ms), {}, AjustesReintento{0, 1ms, 1s}});
  EXPECT_EQ(r,
            Resultado<std::string>(fallo(std::string(kCortada) +
                                         "la conexión con el servidor se perdió y no volvió tras 0 intentos "
                                         "(timeout: read)" +
                                         kSeguira)));
  EXPECT_EQ(leer_archivo(parcial("estancada.iso")), datos.substr(0, 700));
}

// A body lost half way is asked for again from where it stopped, with the first answer's validator,
// and goes on when the answer continues it exactly; an answer that does not ends the call with what
// happened, keeping the partial file unless it is of another version of the file.
TEST_F(Descarga, ConexionPerdidaSeRetomaEnLaMismaLlamada) {
  const std::string datos = imagen_de(300000);
  srv().poner("perdida.iso", datos);
  const std::string cortar = "cortar=100000&cortes=1";
  struct Caso {
    std::string consulta;
    std::vector<std::string> avisos;  // the tries announced
    std::string error;                // "" when the image arrives whole
    bool parcial;                     // the first 100000 bytes stay for the next call
  };
  const auto tries = [](int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back(texto_reintento(i, 5));
    return v;
  };
  const Caso casos[] = {
      {cortar, tries(1), "", false},
      {"cortar=100000&cortes=2", {texto_reintento(1, 5), texto_reintento(1, 5)}, "", false},
      {"parar=100000&cortes=1", tries(1), "", false},
      {cortar + "&ocupado=4", tries(5), "", false},
      {cortar + "&ocupado=5", tries(5),
       std::string(kCortada) +
           "la conexión con el servidor se perdió y no volvió tras 5 intentos (http status: 503)" + kSeguira,
       true},
      {cortar + "&rango=ignorar", tries(1),
       std::string(kCortada) + "se perdió la conexión y el servidor no permite seguir desde donde iba: mandó "
                               "el archivo entero otra "
                               "vez. Vuelve a intentarlo: empezará desde el principio.",
       true},
      {cortar + "&etag=cambia", tries(1),
       std::string(kCortada) + "se perdió la conexión y, al volver, el archivo del servidor ya no era el "
                               "mismo: lo cambiaron mientras "
                               "se descargaba. Se borró lo descargado; vuelve a intentarlo.",
       false},
      {cortar + "&desde=0", tries(1),
       std::string(kCortada) +
           "se perdió la conexión y, al volver, el servidor mandó otra parte del archivo que la pedida" +
           kSeguira,
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.consulta);
    std::filesystem::remove_all(carpeta_);
    auto r = bajar("/f/perdida.iso?" + c.consulta, "perdida.iso", sha256_de(datos), reloj_a_pasos(0ms), 2s);
    std::vector<std::string> avisos;
    for (const auto& a : avisos_) {
      EXPECT_EQ(a.at("etapa"), "reintentando");
      avisos.push_back(a.at("texto"));
    }
    EXPECT_EQ(avisos, c.avisos);
    const auto peticiones = peticiones_nuevas();
    ASSERT_GE(peticiones.size(), 2u);
    // The new request asks for the rest, if the file is still the one the first answer was about.
    const auto& primera = peticiones[0];
    EXPECT_EQ(prueba::ServidorHttps::cabecera(primera, "range"), std::nullopt);
    EXPECT_EQ(prueba::ServidorHttps::cabecera(peticiones[1], "range"), "bytes=100000-");
    EXPECT_THAT(prueba::ServidorHttps::cabecera(peticiones[1], "if-range").value_or(""),
                testing::StartsWith("\""));
    if (c.error.empty()) {
      EXPECT_EQ(r, Resultado<std::string>(final_("perdida.iso").string()));
      EXPECT_TRUE(leer_archivo(final_("perdida.iso")) == datos);
    } else {
      EXPECT_EQ(r, Resultado<std::string>(fallo(c.error)));
      EXPECT_FALSE(std::filesystem::exists(final_("perdida.iso")));
      EXPECT_EQ(std::filesystem::exists(parcial("perdida.iso")), c.parcial);
      if (c.parcial) {
        EXPECT_TRUE(leer_archivo(parcial("perdida.iso")) == datos.substr(0, 100000));
      }
    }
  }
}

TEST_F(Descarga, FallosDeLaPeticionDejanElParcial) {
  const std::string datos = imagen_de(3000);
  srv().poner("llena.iso", datos);
  EXPECT_EQ(bajar("/f/no-esta.iso", "no-esta.iso", std::nullopt),
            Resultado<std::string>(fallo("No se pudo descargar: http status: 404")));
  EXPECT_FALSE(std::filesystem::exists(parcial("no-esta.iso")));

  // The client itself refuses a negative length, as a malformed response.
  EXPECT_EQ(bajar("/f/llena.iso?longitud=-5", "negativa.iso", std::nullopt),
            Resultado<std::string>(fallo("No se pudo descargar: Invalid Content-Length: value")));
}

// What the server answers to a range request past the partial file decides whether the partial file
// is the finished image, or not a beginning of it at all and the download starts again from zero.
TEST_F(Descarga, RangoNoServidoORespondidoDesdeOtroByte) {
  const std::string datos = imagen_de(3000);
  srv().poner("rango.iso", datos);
  const std::string distinto = imagen_de(3001).substr(1);
  struct Caso {
    std::string nombre;
    std::string consulta;
    std::string parcial;
    std::optional<std::string> sha;
    Resultado<void> esperado;
    std::vector<std::optional<std::string>> rangos;  // Range header of each request, in order
  };
  const std::optional<std::string> sin_rango;
  const std::vector<Caso> casos = {
      // 416 "bytes */3000" with the 3000 bytes already there: verified and finished, nothing fetched.
      {"completa-sha.iso", "", datos, sha256_de(datos), {}, {"bytes=3000-"}},
      {"completa.iso", "", datos, std::nullopt, {}, {"bytes=3000-"}},
      {"completa-mala.iso", "", distinto, sha256_de(datos), fallo(kNoCoincide), {"bytes=3000-"}},
      // More bytes than the image: the partial file is not this image; fetched again from zero.
      {"sobra.iso", "", datos + "resto", sha256_de(datos), {}, {"bytes=3005-", sin_rango}},
      // A 206 that starts elsewhere than the partial file's end is never appended.
      {"desplazada.iso",
       "?desde=500",
       datos.substr(0, 1000),
       sha256_de(datos),
       {},
       {"bytes=1000-", sin_rango}},
      {"adelantada.iso", "?desde=2000", datos.substr(0, 1000), std::nullopt, {}, {"bytes=1000-", sin_rango}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::create_directories(carpeta_);
    escribir_archivo(parcial(c.nombre), c.parcial);
    auto r = bajar("/f/rango.iso" + c.consulta, c.nombre, c.sha);
    if (c.esperado) {
      ASSERT_EQ(r, Resultado<std::string>(final_(c.nombre).string()));
      EXPECT_EQ(leer_archivo(final_(c.nombre)), datos);
    } else {
      EXPECT_EQ(r, Resultado<std::string>(fallo(c.esperado.error())));
      EXPECT_FALSE(std::filesystem::exists(final_(c.nombre)));
    }
    EXPECT_FALSE(std::filesystem::exists(parcial(c.nombre)));
    std::vector<std::optional<std::string>> rangos;
    for (const auto& p : peticiones_nuevas()) rangos.push_back(prueba::ServidorHttps::cabecera(p, "range"));
    EXPECT_EQ(rangos, c.rangos);
  }
}

TEST(LeerContentRange, FormasAdmitidas) {
  const std::pair<std::string_view, std::optional<RangoContenido>> casos[] = {
      {"bytes 1000-2999/3000", RangoContenido{1000, 3000}},
      {"bytes 0-0/*", RangoContenido{0, std::nullopt}},
      {"bytes */3000", RangoContenido{std::nullopt, 3000}},
      {" bytes */0 ", RangoContenido{std::nullopt, 0}},
      {"bytes */*", std::nullopt},
      {"bytes 10-5/30", std::nullopt},
      {"bytes 0-30/30", std::nullopt},
      {"bytes +1-5/30", std::nullopt},
      {"bytes 1-5", std::nullopt},
      {"items 1-5/30", std::nullopt},
      {"bytes */18446744073709551616", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(leer_content_range(valor), esperado) << valor;
}

TEST_F(Descarga, DigestoDistintoBorraElParcialYLaSiguienteEmpiezaDeCero) {
  const std::string datos = imagen_de(4096);
  srv().poner("distinta.iso", datos);
  std::filesystem::create_directories(carpeta_);
  escribir_archivo(parcial("distinta.iso"), datos.substr(0, 100));
  EXPECT_EQ(bajar("/f/distinta.iso", "distinta.iso", sha256_de("otra cosa")),
            Resultado<std::string>(fallo(kNoCoincide)));
  EXPECT_FALSE(std::filesystem::exists(parcial("distinta.iso")));
  EXPECT_FALSE(std::filesystem::exists(final_("distinta.iso")));

  ASSERT_TRUE(bajar("/f/distinta.iso", "distinta.iso", std::nullopt).has_value());
  EXPECT_EQ(rango_pedido(), std::nullopt);
}

TEST_F(Descarga, ComparacionDelDigesto) {
  const std::string datos = imagen_de(777);
  const std::string sha = sha256_de(datos);
  std::string mayusculas = sha;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  srv().poner("digesto.iso", datos);
  struct Caso {
    std::string esperado;
    bool coincide;
  };
  const Caso casos[] = {
      {mayusculas, true}, {sha + " ", false}, {" " + sha, false}, {sha.substr(0, 63), false}};
  for (const auto& c : casos) {
    std::filesystem::remove_all(carpeta_);
    auto r = bajar("/f/digesto.iso", "digesto.iso", c.esperado);
    if (c.coincide)
      EXPECT_TRUE(r.has_value()) << "«" << c.esperado << "»";
    else
      EXPECT_EQ(r, Resultado<std::string>(fallo(kNoCoincide))) << "«" << c.esperado << "»";
  }
}

TEST_F(Descarga, ArchivoFinalExistente) {
  const std::string datos = imagen_de(6000);
  srv().poner("existente.iso", datos);
  std::filesystem::create_directories(carpeta_);

  // No digest: returned without any request (and without reading it).
  escribir_archivo(final_("existente.iso"), "cualquier cosa");
  EXPECT_EQ(bajar("/f/existente.iso", "existente.iso", std::nullopt),
            Resultado<std::string>(final_("existente.iso").string()));
  EXPECT_TRUE(peticiones_nuevas().empty());
  EXPECT_TRUE(eventos_.empty());

  // Matching digest: checked and returned, no request; a partial file beside it stays untouched.
  escribir_archivo(final_("existente.iso"), datos);
  escribir_archivo(parcial("existente.iso"), "parcial");
  EXPECT_EQ(bajar("/f/existente.iso", "existente.iso", sha256_de(datos)),
            Resultado<std::string>(final_("existente.iso").string()));
  EXPECT_TRUE(peticiones_nuevas().empty());
  EXPECT_THAT(eventos_, ElementsAre(Evento{"verificando", 6000, 6000}));
  EXPECT_EQ(leer_archivo(parcial("existente.iso")), "parcial");

  // A final file that differs is deleted and fetched again.
  std::filesystem::remove(parcial("existente.iso"));
  escribir_archivo(final_("existente.iso"), "estropeado");
  ASSERT_TRUE(bajar("/f/existente.iso", "existente.iso", sha256_de(datos)).has_value());
  EXPECT_EQ(peticiones_nuevas().size(), 1u);
  EXPECT_EQ(leer_archivo(final_("existente.iso")), datos);
}

TEST_F(Descarga, CarpetaQueNoSePuedeCrear) {
  srv().poner("x.iso", "x");
  auto r = descargar(
      srv().url("/f/x.iso"), "x.iso", std::nullopt, [](const nlohmann::json&) {},
      EntornoDescarga{"/dev/null/descargas", srv().agente()});
  EXPECT_EQ(r, Resultado<std::string>(fallo("/dev/null/descargas: Not a directory (os error 20)")));
}

TEST(VerificarSha256, SinDigestoNoAbreNada) {
  int enviados = 0;
  auto contar = [&](const nlohmann::json&) { ++enviados; };
  EXPECT_EQ(verificar_sha256(std::nullopt, "/no/existe", contar), Resultado<bool>(true));
  EXPECT_EQ(verificar_sha256(std::string(64, '0'), "/no/existe", contar),
            Resultado<bool>(fallo("No such file or directory (os error 2)")));
  EXPECT_EQ(enviados, 0);
}

}  // namespace
}  // namespace vorlane
