// The HTTPS agent against the local test server, and its pure rules (proxy choice, content-length).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/servidor_https.h"
#include "servicios/agente.h"

namespace vorlane {
namespace {

using ::testing::HasSubstr;

// The accepted form is one optional plus and then decimal digits up to the end of the value.
// 18446744073709551615 is the last number that fits; one more gives nothing instead of wrapping to
// 0. A blank, a minus or a trailing letter spoils the whole value, so "12a" is not read as 12.
TEST(LeerContentLength, SoloNumerosSinSignoQueCabenEn64Bits) {
  struct Caso {
    std::string valor;
    // Nothing means refused, which must stay distinct from "0", a valid length of zero.
    std::optional<std::uint64_t> esperado;
  };
  const Caso casos[] = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {" 12", std::nullopt},
      {"12a", std::nullopt},
      {"++12", std::nullopt},
      {"", std::nullopt},
      {"1\t2", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : casos) EXPECT_EQ(leer_content_length(c.valor), c.esperado) << "«" << c.valor << "»";
}

// The rows fix the precedence: ALL_PROXY in either case goes before HTTPS_PROXY, and HTTPS_PROXY
// before https_proxy. A value that cannot be used does not end the search, and blanks around a
// usable one are trimmed.
TEST(ProxyDelEntorno, PrimerProxyUtilizableDeLaListaParaCualquierPeticion) {
  using Entorno = std::map<std::string, std::string>;
  struct Caso {
    Entorno entorno;
    // The proxy comes first, then the excluded hosts. NO_PROXY and no_proxy are joined with a
    // comma instead of one hiding the other, and the list is filled in even when no proxy was
    // found.
    AjustesProxy esperado;
  };
  const Caso casos[] = {
      {{}, {"", ""}},
      // Upper-case HTTP_PROXY counts, and for https requests too.
      {{{"HTTP_PROXY", "http://proxy:3128"}}, {"http://proxy:3128", ""}},
      {{{"http_proxy", "proxy:8080"}}, {"proxy:8080", ""}},
      {{{"ALL_PROXY", "socks5h://s:1080"}, {"HTTPS_PROXY", "http://h:1"}}, {"socks5h://s:1080", ""}},
      {{{"all_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://h:1"}}, {"http://a:1", ""}},
      {{{"HTTPS_PROXY", "http://H:1"}, {"https_proxy", "http://h:1"}}, {"http://H:1", ""}},
      // Unusable values are passed over.
      {{{"ALL_PROXY", ""}, {"https_proxy", "ftp://f:21"}, {"HTTP_PROXY", "http://buen:1"}},
       {"http://buen:1", ""}},
      {{{"ALL_PROXY", "no es un proxy"}, {"http_proxy", "  http://p:1 \n"}}, {"http://p:1", ""}},
      {{{"NO_PROXY", "a.example, b.example"}, {"no_proxy", "localhost"}},
       {"", "a.example, b.example,localhost"}},
      {{{"no_proxy", "*"}, {"http_proxy", "http://p:1"}}, {"http://p:1", "*"}},
  };
  for (const auto& c : casos) {
    // The map stands in for the process environment, so variables set on the machine running the
    // tests cannot change a result. A missing name gives nothing, while a name set to "" gives an
    // empty string; the rows cover both.
    auto leer = [&](const char* v) -> std::optional<std::string> {
      auto i = c.entorno.find(v);
      if (i == c.entorno.end()) return std::nullopt;
      return i->second;
    };
    EXPECT_EQ(proxy_del_entorno(leer), c.esperado) << testing::PrintToString(c.entorno);
  }
}

TEST(ProxyDelEntorno, DireccionUtilizable) {
  // The scheme is optional and its case does not matter; credentials, a final slash and a
  // bracketed IPv6 host are accepted.
  for (const char* bien :
       {"proxy:3128", "http://proxy", "HTTPS://p:1", "socks4a://p:1", "http://u:c@p:1/", "[::1]:8080"})
    EXPECT_TRUE(proxy_utilizable(bien)) << bien;
  for (const char* mal : {"", "http://", "ftp://p:1", "p 1:2", ":3128", "http://u@:1", "file:///x", "p\x01"})
    EXPECT_FALSE(proxy_utilizable(mal)) << mal;
}

// A port on 127.0.0.1 where nothing listens.
int puerto_cerrado() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    ADD_FAILURE() << "no se pudo crear un socket";
    // The ASSERT macros need a function returning void, so the failure is recorded by hand and a
    // port still has to be returned.
    return 0;
  }
  // Zero-initialising leaves sin_port at 0, which makes bind pick a free port; getsockname then
  // tells which one. As listen is never called, a connection to it is refused.
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  // getsockname reads this as the size of the buffer before writing the real length, so it must be
  // set first.
  socklen_t largo = sizeof dir;
  EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo), 0);
  ::close(s);
  return ntohs(dir.sin_port);
}

class AgenteHttps : public prueba::ConServidorHttps {
 protected:
  // UINT64_MAX lifts the size limit. A read failure is recorded here and an empty string returned,
  // so the caller's comparison still runs.
  static std::string leer_todo(Respuesta& r) {
    auto t = r.leer_cuerpo(UINT64_MAX);
    EXPECT_TRUE(t.has_value()) << t.error();
    return t.value_or("");
  }
};

TEST_F(AgenteHttps, EnviaSusCabecerasEnMinusculasYLasExtraDespues) {
  srv().poner("cabeceras.txt", "hola");
  auto r = srv().agente().obtener(srv().url("/f/cabeceras.txt"), {{"range", "bytes=1-"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->estado(), 206);
  // An open range from offset 1 drops the first of the four bytes of "hola", hence status 206 and
  // three bytes.
  EXPECT_EQ(leer_todo(*r), "ola");
  auto peticion = srv().peticiones().back();
  // A vector of pairs keeps the order and the letter case of the names as the server recorded
  // them, and both are part of what is compared.
  std::vector<std::pair<std::string, std::string>> enviadas;
  for (const auto& par : peticion["cabeceras"])
    if (par[0] != "Host") enviadas.emplace_back(par[0], par[1]);
  EXPECT_EQ(enviadas, (std::vector<std::pair<std::string, std::string>>{{"user-agent", "VorlaneUSB/1.0"},
                                                                        {"accept", "*/*"},
                                                                        {"accept-encoding", "gzip"},
                                                                        {"range", "bytes=1-"}}));
}

TEST_F(AgenteHttps, EstadosYRedirecciones) {
  srv().poner("destino.txt", "llegaste");
  struct Caso {
    std::string ruta;
    std::optional<std::string> fallo;  // nothing: a success whose body is "llegaste"
  };
  // The limit lies between 10 and 11 redirections: ten hops still reach the file, the eleventh
  // makes the request fail. A 404 also comes back as an error from obtener, not as a response to
  // be inspected.
  const Caso casos[] = {
      {"/f/no-existe.txt", "http status: 404"},          {"/nada", "http status: 404"},
      {"/redir/1/f/destino.txt", std::nullopt},          {"/redir/10/f/destino.txt", std::nullopt},
      {"/redir/11/f/destino.txt", "too many redirects"},
  };
  for (const auto& c : casos) {
    auto r = srv().agente().obtener(srv().url(c.ruta));
    if (c.fallo) {
      ASSERT_FALSE(r.has_value()) << c.ruta;
      EXPECT_EQ(r.error(), *c.fallo) << c.ruta;
    } else {
      ASSERT_TRUE(r.has_value()) << c.ruta << ": " << r.error();
      EXPECT_EQ(r->estado(), 200);
      EXPECT_EQ(leer_todo(*r), "llegaste") << c.ruta;
    }
  }
}

TEST_F(AgenteHttps, RangoFueraDelArchivoEsFallo416) {
  srv().poner("corto.bin", "0123456789");
  // Ten bytes have offsets 0 to 9, so a range from 10 starts just past the last one.
  auto r = srv().agente().obtener(srv().url("/f/corto.bin"), {{"range", "bytes=10-"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "http status: 416");
}

TEST_F(AgenteHttps, CuerpoGzipLlegaDecodificado) {
  std::string texto(100000, 'v');
  srv().poner("comprimible.txt", texto);
  auto r = srv().agente().obtener(srv().url("/f/comprimible.txt?gzip=1"));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The header still names the encoding on the wire although the body read below is already
  // decompressed.
  EXPECT_EQ(r->cabecera("Content-Encoding"), "gzip");
  EXPECT_EQ(leer_todo(*r), texto);
}

TEST_F(AgenteHttps, LimiteDelCuerpoYUtf8) {
  srv().poner("diez.txt", "0123456789");
  srv().poner("latin1.txt", "a\xf1o");
  struct Caso {
    std::string ruta;
    std::uint64_t limite;
    Resultado<std::string> esperado;
  };
  // The limit is inclusive: ten bytes pass with 10 and fail with 9. Byte 0xF1 followed by "o" is
  // not UTF-8: for text types it becomes U+FFFD, even when the declared charset could decode it,
  // while for JSON the whole read fails.
  const Caso casos[] = {
      {"/f/diez.txt", 10, "0123456789"},
      {"/f/diez.txt", 9, fallo("the response body is larger than request limit: 9")},
      {"/f/latin1.txt?tipo=text/plain;%20charset=iso-8859-1", 100, "a\xef\xbf\xbdo"},
      {"/f/latin1.txt?tipo=TEXT/html", 100, "a\xef\xbf\xbdo"},
      {"/f/latin1.txt?tipo=application/json", 100, fallo("the response body is not valid UTF-8")},
  };
  for (const auto& c : casos) {
    auto r = srv().agente().obtener(srv().url(c.ruta));
    // Obtaining the response succeeds in every row; the limit and the encoding only matter once
    // the body is read.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->leer_cuerpo(c.limite), c.esperado) << c.ruta << " " << c.limite;
  }
}

TEST_F(AgenteHttps, CuerpoCortadoOEstancadoEsFalloDeLectura) {
  srv().poner("mil.bin", std::string(1000, 'x'));
  // The headers arrive intact, so the cut shows up only while reading: 1000 bytes less the 900
  // sent leaves the 100 named in the error.
  auto cortado = srv().agente().obtener(srv().url("/f/mil.bin?cortar=900"));
  ASSERT_TRUE(cortado.has_value()) << cortado.error();
  auto t = cortado->leer_cuerpo(UINT64_MAX);
  ASSERT_FALSE(t.has_value());
  EXPECT_THAT(t.error(), HasSubstr("100 bytes remaining"));

  auto estancado = srv().agente(std::chrono::seconds(1)).obtener(srv().url("/f/mil.bin?parar=300"));
  ASSERT_TRUE(estancado.has_value()) << estancado.error();
  std::vector<std::byte> b(4096);
  std::size_t leidos = 0;
  // Declared outside the loop because its last value is checked afterwards: the loop stops both at
  // the end of the body (0) and on an error, and here it must be the error, after the 300 bytes
  // that did arrive.
  Resultado<std::size_t> n;
  while ((n = estancado->leer(b)) && *n > 0) leidos += *n;
  EXPECT_EQ(leidos, 300u);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), "timeout: read");
}

TEST_F(AgenteHttps, CertificadoQueNoEsDeConfianzaFalla) {
  srv().poner("x.txt", "x");
  // Answering nothing for every variable also hides SSL_CERT_FILE, through which the proxy test
  // below hands over the test server's CA.
  Agente sin_ca([](const char*) -> std::optional<std::string> { return std::nullopt; });
  auto r = sin_ca.obtener(srv().url("/f/x.txt"));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("certificate"));
}

TEST_F(AgenteHttps, ElProxyDelEntornoSeUsaSalvoParaLosHostsExcluidos) {
  srv().poner("p.txt", "por donde");
  const std::string destino = "127.0.0.1:" + std::to_string(srv().puerto());
  auto agente_con = [&](const std::string& variable, const std::string& proxy,
                        const std::optional<std::string>& sin_proxy) {
    std::string ca = srv().ca().string();
    // Captured by value because the returned agent outlives this call's parameters and the local
    // CA path.
    return Agente([=](const char* v) -> std::optional<std::string> {
      std::string n = v;
      if (n == "SSL_CERT_FILE") return ca;
      if (n == variable) return proxy;
      if (n == "NO_PROXY") return sin_proxy;
      return std::nullopt;
    });
  };
  // The proxy's log is the evidence of the route taken: each tunnel adds one line with the
  // destination host and port.
  auto tuneles = [&] { return prueba::leer_archivo(srv().registro_proxy()); };

  // Upper-case HTTP_PROXY and lower-case http_proxy both serve an https request, through a tunnel.
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    const std::string antes = tuneles();
    auto r = agente_con(variable, srv().proxy(), std::nullopt).obtener(srv().url("/f/p.txt"));
    ASSERT_TRUE(r.has_value()) << variable << ": " << r.error();
    EXPECT_EQ(leer_todo(*r), "por donde");
    // Comparing with the earlier contents proves that exactly one tunnel was opened for this
    // request.
    EXPECT_EQ(tuneles(), antes + destino + "\n") << variable;
  }

  // A host listed in NO_PROXY is reached directly.
  const std::string antes = tuneles();
  auto directo =
      agente_con("HTTP_PROXY", srv().proxy(), "localhost,127.0.0.1").obtener(srv().url("/f/p.txt"));
  ASSERT_TRUE(directo.has_value()) << directo.error();
  EXPECT_EQ(tuneles(), antes);

  // A proxy that cannot be reached is a connection failure.
  const std::string cerrado = "http://127.0.0.1:" + std::to_string(puerto_cerrado());
  // The test server itself can be reached directly, so this failure also shows that the agent does
  // not go round a dead proxy.
  auto caido = agente_con("HTTPS_PROXY", cerrado, std::nullopt).obtener(srv().url("/f/p.txt"));
  ASSERT_FALSE(caido.has_value());
  EXPECT_EQ(caido.error(), "io: Connection refused (os error 111)");
}

TEST(Agente, ConexionRechazadaYLimiteDeConexion) {
  // No proxy from the caller's environment may stand between the agent and these sockets.
  Agente agente([](const char*) -> std::optional<std::string> { return std::nullopt; });
  auto r = agente.obtener("https://127.0.0.1:" + std::to_string(puerto_cerrado()) + "/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "io: Connection refused (os error 111)");

  // A listener whose accept queue is full drops further handshakes, so the connect never completes.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  // Even with a backlog of 0 Linux queues a connection, so the clients below take up that room
  // before the agent tries.
  ASSERT_EQ(::listen(s, 0), 0);
  socklen_t largo = sizeof dir;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo);
  // The clients are kept open until the agent has finished, so that the queue stays occupied.
  std::vector<int> clientes;
  for (int i = 0; i < 2; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&dir), sizeof dir);  // non-blocking: only starts it
    clientes.push_back(c);
  }
  // Shortens the wait to half a second for the next request.
  agente.limite_conexion = std::chrono::milliseconds(500);
  auto lento = agente.obtener("https://127.0.0.1:" + std::to_string(ntohs(dir.sin_port)) + "/");
  // Closed before the assertions, since a failing ASSERT returns at once and would leave the
  // descriptors open.
  for (int c : clientes) ::close(c);
  ::close(s);
  ASSERT_FALSE(lento.has_value());
  EXPECT_EQ(lento.error(), "timeout: connect");
}

}  // namespace
}  // namespace vorlane
