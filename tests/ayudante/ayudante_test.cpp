#include "ayudante/encargo.h"

#include <gtest/gtest.h>

#include "nucleo/rol.h"
#include "plataforma/dispositivo.h"
#include "plataforma/sistema.h"

namespace vorlane {

// In the namespace of Encargo, where GoogleTest looks for it, so that a failing case shows the fields.
void PrintTo(const Encargo& e, std::ostream* os) {
  *os << "{" << nombre_modo(e.pedido.modo) << ", " << e.pedido.origen << ", " << e.progreso << ", "
      << e.pedido.sha256.value_or("(sin sha256)");
  for (const auto& pendrive : e.pedido.pendrives) *os << ", " << pendrive.id;
  *os << "}";
}
void PrintTo(const FalloEncargo& f, std::ostream* os) {
  *os << f.texto << " [" << f.progreso.value_or("-") << "]";
}

namespace {

// The order of a helper started by hand: no identities, no network settings, no language.
Encargo orden(Modo modo, std::string origen, const std::vector<std::string>& discos, std::string progreso,
              std::optional<std::string> sha256 = std::nullopt) {
  Encargo encargo;
  encargo.pedido.modo = modo;
  encargo.pedido.origen = std::move(origen);
  for (const auto& id : discos) encargo.pedido.pendrives.push_back({id});
  encargo.progreso = std::move(progreso);
  encargo.pedido.sha256 = std::move(sha256);
  return encargo;
}

std::unexpected<FalloEncargo> rechazo(std::string texto, std::optional<std::string> progreso = std::nullopt) {
  return std::unexpected(FalloEncargo{std::move(texto), std::move(progreso)});
}

TEST(LeerEncargo, CadaBanderaTomaElArgumentoQueSigueASuPrimeraAparicion) {
  using Args = std::vector<std::string>;
  // Absolute on the system the test runs on ("/etc/ssl/ca.pem" is not, on Windows).
  const std::string ca = plataforma::texto_de_ruta(plataforma::carpeta_temporal() / "ca.pem");
  struct Caso {
    const char* nombre;
    Args argumentos;
    std::expected<Encargo, FalloEncargo> esperado;
  };
  const Caso casos[] = {
      {"sin argumentos", {}, rechazo("falta --modo")},
      {"en el orden de la ventana",
       {"--modo", "copia", "--origen", "/a.iso", "--disco", "sdb", "--progreso", "/tmp/p", "--sha256", "ab"},
       orden(Modo::copia, "/a.iso", {"sdb"}, "/tmp/p", "ab")},
      {"en cualquier orden y con argumentos ajenos",
       {"x", "--progreso", "/tmp/p", "-v", "--disco", "sdb", "--origen", "/a.iso", "y", "--modo", "windows",
        "z"},
       orden(Modo::windows, "/a.iso", {"sdb"}, "/tmp/p", std::nullopt)},
      {"--progreso al final, sin valor",
       {"--modo", "copia", "--origen", "/a.iso", "--disco", "sdb", "--progreso"},
       rechazo("falta --progreso")},
      {"solo se informa la primera que falta", {"--disco", "sdb"}, rechazo("falta --modo")},
      {"falta --origen",
       {"--modo", "copia", "--disco", "sdb", "--progreso", "/tmp/p"},
       rechazo("falta --origen")},
      {"formatear no lee ninguna imagen: sin --origen",
       {"--modo", "formatear", "--disco", "sdb", "--progreso", "/tmp/p"},
       orden(Modo::formatear, "", {"sdb"}, "/tmp/p", std::nullopt)},
      {"formatear con --origen lo toma y no lo usa",
       {"--modo", "formatear", "--origen", "/a.iso", "--disco", "sdb", "--progreso", "/tmp/p"},
       orden(Modo::formatear, "/a.iso", {"sdb"}, "/tmp/p", std::nullopt)},
      {"formatear con --origen al final, sin valor",
       {"--modo", "formatear", "--disco", "sdb", "--progreso", "/tmp/p", "--origen"},
       orden(Modo::formatear, "", {"sdb"}, "/tmp/p", std::nullopt)},
      {"sin --origen solo en formatear, escrito así",
       {"--modo", "Formatear", "--disco", "sdb", "--progreso", "/tmp/p"},
       rechazo("falta --origen")},
      {"formatear sigue pidiendo --disco",
       {"--modo", "formatear", "--progreso", "/tmp/p"},
       rechazo("falta --disco")},
      {"--modo dos veces",
       {"--modo", "copia", "--modo", "windows", "--origen", "o", "--disco", "d", "--progreso", "p"},
       orden(Modo::copia, "o", {"d"}, "p", std::nullopt)},
      {"un valor puede ser otra bandera",
       {"--disco", "--progreso", "/tmp/p", "--modo", "copia", "--origen", "/a.iso"},
       orden(Modo::copia, "/a.iso", {"--progreso"}, "/tmp/p", std::nullopt)},
      {"--sha256 al final, sin valor",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--sha256"},
       orden(Modo::copia, "o", {"d"}, "p", std::nullopt)},
      {"los textos se toman tal cual",
       {"--modo", "copia", "--origen", "", "--disco", "03", "--progreso", "p", "--sha256", ""},
       orden(Modo::copia, "", {"03"}, "p", "")},
      // Refused before any file is looked at, in the progress file, once every flag has been read.
      {"un modo desconocido va al archivo de progreso",
       {"--modo", " Copia ", "--origen", "/no-existe.iso", "--disco", "03", "--progreso", "p"},
       rechazo("modo desconocido:  Copia ", "p")},
      {"un modo desconocido sin archivo de progreso",
       {"--modo", "Copia", "--origen", "o", "--disco", "d"},
       rechazo("falta --progreso")},
      {"una bandera inválida antes que el modo",
       {"--modo", "Copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--idioma", ""},
       rechazo("--idioma inválido")},
      {"ajustes de red de la ventana",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "socks5h://p:1080",
        "--sin-proxy", "localhost,.interno, [::1]", "--certificados", ca},
       [&] {
         auto e = orden(Modo::copia, "o", {"d"}, "p");
         e.proxy = "socks5h://p:1080";
         e.sin_proxy = "localhost,.interno, [::1]";
         e.certificados = ca;
         return e;
       }()},
      {"proxy sin esquema",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "p:3128"},
       rechazo("--proxy inválido")},
      {"proxy socks4",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "socks4://p:1080"},
       rechazo("--proxy inválido")},
      {"proxy con un salto de línea",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "http://p\n:1"},
       rechazo("--proxy inválido")},
      {"proxy demasiado largo",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy",
        "http://" + std::string(2042, 'p')},
       rechazo("--proxy inválido")},
      {"lista directa con otros caracteres",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--sin-proxy", "a;rm -rf"},
       rechazo("--sin-proxy inválido")},
      {"lista directa vacía",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--sin-proxy", ""},
       rechazo("--sin-proxy inválido")},
      {"certificados con ruta relativa",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--certificados", "ca.pem"},
       rechazo("--certificados inválido")},
      {"idioma de la ventana",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--idioma", "es_ES.UTF-8"},
       [] {
         auto e = orden(Modo::copia, "o", {"d"}, "p");
         e.idioma = "es_ES.UTF-8";
         return e;
       }()},
      {"idioma con ruta",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--idioma", "../../tmp/x"},
       rechazo("--idioma inválido")},
      {"idioma vacío",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--idioma", ""},
       rechazo("--idioma inválido")},
      {"varios pendrives, en el orden dado",
       {"--modo", "copia", "--origen", "o", "--disco", "sdc", "--progreso", "p", "--disco", "sdb", "--disco",
        "sdd"},
       orden(Modo::copia, "o", {"sdc", "sdb", "sdd"}, "p")},
      {"dos pendrives en windows",
       {"--modo", "windows", "--origen", "o", "--disco", "sdb", "--disco", "sdc", "--progreso", "p"},
       orden(Modo::windows, "o", {"sdb", "sdc"}, "p")},
      {"un pendrive repetido",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--disco", "sdc", "--disco", "sdb",
        "--progreso", "p"},
       rechazo("--disco repetido: sdb")},
      {"formatear con dos pendrives",
       {"--modo", "formatear", "--disco", "sdb", "--disco", "sdc", "--progreso", "p"},
       rechazo("formatear admite un solo --disco")},
      {"otro --disco al final, sin valor",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--progreso", "p", "--disco"},
       rechazo("falta --disco")},
      // The disk the person confirmed, passed by the window beside each --disco.
      {"identidad de cada pendrive, en cualquier orden",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--disco", "sdc", "--progreso", "p",
        "--identidad-disco", "sdc:9:2080:1024::", "--identidad-disco", "sdb:41:2064:16008609792:5820592b:"},
       [] {
         auto e = orden(Modo::copia, "o", {"sdb", "sdc"}, "p");
         e.pedido.pendrives[0].identidad = plataforma::IdentidadDisco{41, 2064, 16008609792, "X Y+", ""};
         e.pedido.pendrives[1].identidad = plataforma::IdentidadDisco{9, 2080, 1024, "", ""};
         return e;
       }()},
      {"identidad de un pendrive que no se dio",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--progreso", "p", "--identidad-disco",
        "sdc:9:2080:1024::"},
       rechazo("--identidad-disco inválido")},
      {"dos identidades para un pendrive",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--progreso", "p", "--identidad-disco",
        "sdb:9:2080:1024::", "--identidad-disco", "sdb:9:2080:1024::"},
       rechazo("--identidad-disco inválido")},
      {"identidad que no es de la forma",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--progreso", "p", "--identidad-disco",
        "sdb:9:2080:1024:X:"},
       rechazo("--identidad-disco inválido")},
      {"identidad al final, sin valor",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--progreso", "p", "--identidad-disco"},
       rechazo("--identidad-disco inválido")},
      {"las banderas distinguen mayúsculas",
       {"--MODO", "copia", "--origen", "o", "--disco", "d", "--progreso", "p"},
       rechazo("falta --modo")},
  };
  for (const auto& caso : casos) EXPECT_EQ(leer_encargo(caso.argumentos), caso.esperado) << caso.nombre;
}

TEST(IdiomaParaAyudante, SoloNombresDeIdioma) {
  for (const char* bien : {"es", "es_ES", "es_ES.UTF-8", "es_ES.utf8", "ast_ES.UTF-8", "es_419.UTF-8",
                           "ca_ES@valencia", "sr_RS.UTF-8@latin", "de_DE.ISO-8859-15"}) {
    EXPECT_TRUE(idioma_para_ayudante(bien)) << bien;
  }
  for (const char* mal : {"", "C", "POSIX", "C.UTF-8", "e", "espa_ES", "ES_es", "es_E", "es_ESP", "es_ES.",
                          "es_ES@", "es_ES.UTF 8", "es_ES.UTF-8\n", "/usr/lib/locale/es", "../es_ES",
                          "es_ES.UTF-8;rm", "es_ES.12345678901234567"}) {
    EXPECT_FALSE(idioma_para_ayudante(mal)) << mal;
  }
}

}  // namespace
}  // namespace vorlane
