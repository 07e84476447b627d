// The helper's trusted roots on Linux: a file named by the window, checked without following links.
#include <gtest/gtest.h>

#include <filesystem>

#include "apoyo/sustitutos.h"
#include "ayudante/encargo.h"

namespace vorlane {
namespace {

TEST(AgenteDelEncargo, LosCertificadosSoloDeUnArchivoComunSinEnlaces) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir_archivo(tmp / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
  prueba::escribir_archivo(tmp / "vacio.pem", "");
  std::filesystem::create_symlink(tmp / "ca.pem", tmp / "enlace.pem");
  std::filesystem::create_directory(tmp / "carpeta.pem");
  struct Caso {
    std::string archivo;
    std::string esperado;  // "" for an agent
  };
  const Caso casos[] = {
      {"ca.pem", ""},
      {"enlace.pem", "--certificados: Too many levels of symbolic links (os error 40)"},
      {"carpeta.pem", "--certificados: Invalid argument (os error 22)"},
      {"falta.pem", "--certificados: No such file or directory (os error 2)"},
      {"vacio.pem", "--certificados inválido"},
  };
  for (const auto& c : casos) {
    Encargo encargo;
    encargo.certificados = (tmp / c.archivo).string();
    auto agente = agente_del_encargo(encargo);
    EXPECT_EQ(agente ? "" : agente.error(), c.esperado) << c.archivo;
  }
  // The flags are the whole network setting: the helper's own environment no longer counts.
  prueba::VariableEntorno proxy("HTTPS_PROXY", "http://127.0.0.1:9");
  Encargo solo_directos;
  solo_directos.sin_proxy = "*";
  auto con_banderas = agente_del_encargo(solo_directos);
  ASSERT_TRUE(con_banderas.has_value());
  EXPECT_EQ(con_banderas->proxy(), (AjustesProxy{"", "*"}));
  auto sin_banderas = agente_del_encargo(Encargo{});
  ASSERT_TRUE(sin_banderas.has_value());
  EXPECT_EQ(sin_banderas->proxy().proxy, "http://127.0.0.1:9");
}

}  // namespace
}  // namespace vorlane
