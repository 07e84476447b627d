// The catalog: any JSON value passed through unchanged, the reader's limits, and the fetch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "apoyo/servidor_https.h"
#include "comandos/catalogo.h"

namespace vorlane {
namespace {

using ::testing::HasSubstr;

TEST(LeerCatalogo, CualquierValorJsonPasaSinCambios) {
  struct Caso {
    std::string texto;
    std::string compacto;  // the value written out again
  };
  const Caso casos[] = {
      {"{}", "{}"},
      {"[1, 2]", "[1,2]"},
      {"\"hola\"", "\"hola\""},
      {"null", "null"},
      {" {\"vsos\": []} \r\n\t ", "{\"vsos\":[]}"},
      // Objects come out with their keys in ascending byte order; nothing is added or dropped.
      {R"({"windows":{"win11":"x"},"linux":[{"tamano":5}],"Z":1,"vsos":[]})",
       R"({"Z":1,"linux":[{"tamano":5}],"vsos":[],"windows":{"win11":"x"}})"},
  };
  for (const auto& c : casos) {
    auto v = leer_catalogo(c.texto);
    ASSERT_TRUE(v.has_value()) << c.texto << ": " << v.error();
    EXPECT_EQ(v->dump(), c.compacto);
  }
}

TEST(LeerCatalogo, ErroresConLaDescripcionDelLector) {
  // The description alone: it starts with the position, without the reader's tag in front.
  auto basura = leer_catalogo("{} a");
  ASSERT_FALSE(basura.has_value());
  EXPECT_TRUE(basura.error().starts_with("parse error at line 1, column 4: ")) << basura.error();
  EXPECT_THAT(basura.error(), HasSubstr("expected end of input"));

  auto vacio = leer_catalogo("");
  ASSERT_FALSE(vacio.has_value());
  EXPECT_TRUE(vacio.error().starts_with("parse error at line 1, column 1: ")) << vacio.error();

  // A number too large for a double is refused like a syntax error, not left to stop the window.
  for (const std::string texto : {R"({"tamano":1e400})", "[-1e99999]"}) {
    auto desbordado = leer_catalogo(texto);
    ASSERT_FALSE(desbordado.has_value()) << texto;
    EXPECT_TRUE(desbordado.error().starts_with("number overflow parsing")) << desbordado.error();
  }
}

TEST(LeerCatalogo, HastaCiento27NivelesDeAnidamiento) {
  auto anidado = [](int niveles, char abre, char cierra) {
    return std::string(niveles, abre) + std::string(niveles, cierra);
  };
  EXPECT_TRUE(leer_catalogo(anidado(127, '[', ']')).has_value());
  auto hondo = leer_catalogo(anidado(128, '[', ']'));
  ASSERT_FALSE(hondo.has_value());
  EXPECT_THAT(hondo.error(), HasSubstr("line 1, column 128"));
  EXPECT_THAT(hondo.error(), HasSubstr("127"));

  // Objects count as levels too, and brackets inside strings do not.
  std::string objetos;
  for (int i = 0; i < 127; ++i) objetos += "{\"[[\":";
  objetos += "0" + std::string(127, '}');
  EXPECT_TRUE(leer_catalogo(objetos).has_value());
  EXPECT_FALSE(leer_catalogo("[" + objetos + "]").has_value());
}

class CatalogoHttps : public ::testing::Test {
 protected:
  prueba::ServidorHttps srv;
};

TEST_F(CatalogoHttps, DevuelveElDocumentoTalCual) {
  srv.poner("catalogo", R"({"vsos":[{"id":"vsos","tamano":123}],"extra":true})");
  srv.poner("lista", R"([{"id":"a"}])");
  struct Caso {
    std::string ruta;
    nlohmann::json esperado;
  };
  const Caso casos[] = {
      {"/f/catalogo?tipo=application/json", {{"vsos", {{{"id", "vsos"}, {"tamano", 123}}}}, {"extra", true}}},
      {"/redir/2/f/catalogo", {{"vsos", {{{"id", "vsos"}, {"tamano", 123}}}}, {"extra", true}}},
      {"/f/lista", nlohmann::json::array({{{"id", "a"}}})},
      {"/f/catalogo?gzip=1", {{"vsos", {{{"id", "vsos"}, {"tamano", 123}}}}, {"extra", true}}},
  };
  for (const auto& c : casos) {
    auto v = catalogo_de(srv.url(c.ruta), srv.agente());
    ASSERT_TRUE(v.has_value()) << c.ruta << ": " << v.error();
    EXPECT_EQ(*v, c.esperado) << c.ruta;
  }
}

TEST_F(CatalogoHttps, Fallos) {
  srv.poner("basura", "{} a");
  srv.poner("grande", "\"" + std::string(10485760 - 2, 'x') + "\"");
  srv.poner("demasiado", "\"" + std::string(10485760 - 1, 'x') + "\"");
  const std::string no_hay = srv.url("/api/usb/catalogo");

  auto r404 = catalogo_de(no_hay, srv.agente());
  EXPECT_EQ(r404, Resultado<nlohmann::json>(fallo("Sin conexión con " + no_hay + ": http status: 404")));

  auto basura = catalogo_de(srv.url("/f/basura"), srv.agente());
  ASSERT_FALSE(basura.has_value());
  EXPECT_THAT(basura.error(), HasSubstr("expected end of input"));

  // Exactly 10 MiB is read; one byte more is refused by the body limit, with no prefix.
  auto grande = catalogo_de(srv.url("/f/grande"), srv.agente());
  ASSERT_TRUE(grande.has_value()) << grande.error();
  EXPECT_EQ(grande->get_ref<const std::string&>().size(), 10485760u - 2);
  EXPECT_EQ(catalogo_de(srv.url("/f/demasiado"), srv.agente()),
            Resultado<nlohmann::json>(fallo("the response body is larger than request limit: 10485760")));
}

// The catalog may come gzip-encoded, and a small answer can decode to far more than anyone keeps: the
// client takes only a little ahead of the reader, so the body limit stops a 1 GiB decode early, with
// the process's memory capped far below it. Run in a child process of its own, under that cap.
TEST_F(CatalogoHttps, UnaBombaGzipNoLlenaLaMemoria) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "los sanitizadores reservan más memoria de la que el tope deja";
#else
  // What the process has mapped now, plus 192 MiB: room for the client and the limit's 10 MiB, far
  // below what a body decoded whole would take.
  std::uint64_t ahora = 0;
  {
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);)
      if (linea.starts_with("VmSize:")) ahora = std::stoull(linea.substr(7)) * 1024;
  }
  ASSERT_GT(ahora, 0u);
  srv.poner("catalogo", "{}");
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    const rlimit tope{ahora + (std::uint64_t{192} << 20), ahora + (std::uint64_t{192} << 20)};
    ::setrlimit(RLIMIT_AS, &tope);
    const auto r = catalogo_de(srv.url("/f/catalogo?bomba=1024"), srv.agente());
    ::_exit(!r && r.error() == "the response body is larger than request limit: 10485760" ? 0 : 1);
  }
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "estado " << estado;
#endif
}

}  // namespace
}  // namespace vorlane
