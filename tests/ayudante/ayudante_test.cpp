#include "ayudante/ayudante.h"

#include <gtest/gtest.h>

#include "nucleo/rol.h"
#include "plataforma/sistema.h"

namespace vorlane {

// In the namespace of Encargo, where GoogleTest looks for it, so that a failing case shows the fields.
void PrintTo(const Encargo& e, std::ostream* os) {
  *os << "{" << e.modo << ", " << e.origen << ", " << e.disco << ", " << e.progreso << ", "
      << e.sha256.value_or("(sin sha256)");
  for (const auto& disco : e.discos) *os << ", " << disco;
  *os << "}";
}

namespace {

TEST(LeerEncargo, CadaBanderaTomaElArgumentoQueSigueASuPrimeraAparicion) {
  using Args = std::vector<std::string>;
  // Absolute on the system the test runs on ("/etc/ssl/ca.pem" is not, on Windows).
  const std::string ca = plataforma::texto_de_ruta(plataforma::carpeta_temporal() / "ca.pem");
  struct Caso {
    const char* nombre;
    Args argumentos;
    Resultado<Encargo> esperado;
  };
  const Caso casos[] = {
      {"sin argumentos", {}, fallo("falta --modo")},
      {"en el orden de la ventana",
       {"--modo", "copia", "--origen", "/a.iso", "--disco", "sdb", "--progreso", "/tmp/p", "--sha256", "ab"},
       Encargo{"copia", "/a.iso", "sdb", "/tmp/p", "ab"}},
      {"en cualquier orden y con argumentos ajenos",
       {"x", "--progreso", "/tmp/p", "-v", "--disco", "sdb", "--origen", "/a.iso", "y", "--modo", "windows",
        "z"},
       Encargo{"windows", "/a.iso", "sdb", "/tmp/p", std::nullopt}},
      {"--progreso al final, sin valor",
       {"--modo", "copia", "--origen", "/a.iso", "--disco", "sdb", "--progreso"},
       fallo("falta --progreso")},
      {"solo se informa la primera que falta", {"--disco", "sdb"}, fallo("falta --modo")},
      {"falta --origen",
       {"--modo", "copia", "--disco", "sdb", "--progreso", "/tmp/p"},
       fallo("falta --origen")},
      {"formatear no lee ninguna imagen: sin --origen",
       {"--modo", "formatear", "--disco", "sdb", "--progreso", "/tmp/p"},
       Encargo{"formatear", "", "sdb", "/tmp/p", std::nullopt}},
      {"formatear con --origen lo toma y no lo usa",
       {"--modo", "formatear", "--origen", "/a.iso", "--disco", "sdb", "--progreso", "/tmp/p"},
       Encargo{"formatear", "/a.iso", "sdb", "/tmp/p", std::nullopt}},
      {"formatear con --origen al final, sin valor",
       {"--modo", "formatear", "--disco", "sdb", "--progreso", "/tmp/p", "--origen"},
       Encargo{"formatear", "", "sdb", "/tmp/p", std::nullopt}},
      {"sin --origen solo en formatear, escrito así",
       {"--modo", "Formatear", "--disco", "sdb", "--progreso", "/tmp/p"},
       fallo("falta --origen")},
      {"formatear sigue pidiendo --disco",
       {"--modo", "formatear", "--progreso", "/tmp/p"},
       fallo("falta --disco")},
      {"--modo dos veces",
       {"--modo", "copia", "--modo", "windows", "--origen", "o", "--disco", "d", "--progreso", "p"},
       Encargo{"copia", "o", "d", "p", std::nullopt}},
      {"un valor puede ser otra bandera",
       {"--disco", "--progreso", "/tmp/p", "--modo", "copia", "--origen", "/a.iso"},
       Encargo{"copia", "/a.iso", "--progreso", "/tmp/p", std::nullopt}},
      {"--sha256 al final, sin valor",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--sha256"},
       Encargo{"copia", "o", "d", "p", std::nullopt}},
      {"los textos se toman tal cual",
       {"--modo", " Copia ", "--origen", "", "--disco", "03", "--progreso", "p", "--sha256", ""},
       Encargo{" Copia ", "", "03", "p", ""}},
      {"ajustes de red de la ventana",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "socks5h://p:1080",
        "--sin-proxy", "localhost,.interno, [::1]", "--certificados", ca},
       Encargo{"copia", "o", "d", "p", std::nullopt, "socks5h://p:1080", "localhost,.interno, [::1]", ca}},
      {"proxy sin esquema",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "p:3128"},
       fallo("--proxy inválido")},
      {"proxy socks4",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "socks4://p:1080"},
       fallo("--proxy inválido")},
      {"proxy con un salto de línea",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy", "http://p\n:1"},
       fallo("--proxy inválido")},
      {"proxy demasiado largo",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--proxy",
        "http://" + std::string(2042, 'p')},
       fallo("--proxy inválido")},
      {"lista directa con otros caracteres",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--sin-proxy", "a;rm -rf"},
       fallo("--sin-proxy inválido")},
      {"lista directa vacía",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--sin-proxy", ""},
       fallo("--sin-proxy inválido")},
      {"certificados con ruta relativa",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--certificados", "ca.pem"},
       fallo("--certificados inválido")},
      {"idioma de la ventana",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--idioma", "es_ES.UTF-8"},
       Encargo{"copia", "o", "d", "p", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               "es_ES.UTF-8"}},
      {"idioma con ruta",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--idioma", "../../tmp/x"},
       fallo("--idioma inválido")},
      {"idioma vacío",
       {"--modo", "copia", "--origen", "o", "--disco", "d", "--progreso", "p", "--idioma", ""},
       fallo("--idioma inválido")},
      {"varios pendrives, en el orden dado",
       {"--modo", "copia", "--origen", "o", "--disco", "sdc", "--progreso", "p", "--disco", "sdb", "--disco",
        "sdd"},
       Encargo{.modo = "copia",
               .origen = "o",
               .disco = "sdc",
               .progreso = "p",
               .sha256 = std::nullopt,
               .discos = {"sdc", "sdb", "sdd"}}},
      {"dos pendrives en windows",
       {"--modo", "windows", "--origen", "o", "--disco", "sdb", "--disco", "sdc", "--progreso", "p"},
       Encargo{.modo = "windows",
               .origen = "o",
               .disco = "sdb",
               .progreso = "p",
               .sha256 = std::nullopt,
               .discos = {"sdb", "sdc"}}},
      {"un pendrive repetido",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--disco", "sdc", "--disco", "sdb",
        "--progreso", "p"},
       fallo("--disco repetido: sdb")},
      {"formatear con dos pendrives",
       {"--modo", "formatear", "--disco", "sdb", "--disco", "sdc", "--progreso", "p"},
       fallo("formatear admite un solo --disco")},
      {"otro --disco al final, sin valor",
       {"--modo", "copia", "--origen", "o", "--disco", "sdb", "--progreso", "p", "--disco"},
       fallo("falta --disco")},
      {"las banderas distinguen mayúsculas",
       {"--MODO", "copia", "--origen", "o", "--disco", "d", "--progreso", "p"},
       fallo("falta --modo")},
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
