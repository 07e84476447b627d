// The colour the window paints before the page has drawn is the page's own background, in the light
// and the dark scheme alike, and the dark one is chosen for the themes that make the page dark.
#include "ventana/fondo_pagina.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

std::string hexadecimal_de(const ColorFondo& c) {
  char texto[8];
  std::snprintf(texto, sizeof texto, "#%02x%02x%02x", c.rojo, c.verde, c.azul);
  return texto;
}

TEST(FondoPagina, ElDeLaHojaDeEstiloEnClaroYEnOscuro) {
  std::ifstream hoja(std::string(VORLANE_FUENTES) + "/dist/estilo.css");
  const std::string css{std::istreambuf_iterator<char>(hoja), std::istreambuf_iterator<char>()};
  // The light value on :root first, then the dark one inside the media query.
  const std::regex fondo("--fondo:\\s*(#[0-9a-fA-F]{6})\\s*;");
  std::vector<std::string> valores;
  for (auto it = std::sregex_iterator(css.begin(), css.end(), fondo); it != std::sregex_iterator(); ++it) {
    valores.push_back((*it)[1]);
  }
  ASSERT_EQ(valores.size(), 2u) << "--fondo, claro y oscuro";
  EXPECT_EQ(valores[0], hexadecimal_de(fondo_pagina(false)));
  EXPECT_EQ(valores[1], hexadecimal_de(fondo_pagina(true)));
}

TEST(FondoPagina, TemaOscuro) {
  struct Caso {
    const char* tema;
    bool prefiere_oscuro;
    bool oscuro;
  };
  const Caso casos[] = {
      {"Adwaita", false, false},  {"Adwaita", true, true},       {"Adwaita-dark", false, true},
      {"Yaru-Dark", false, true}, {"Adwaita:dark", false, true}, {"darkness", false, false},
      {"", false, false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(tema_oscuro(c.tema, c.prefiere_oscuro), c.oscuro) << c.tema << " " << c.prefiere_oscuro;
  }
}

}  // namespace
}  // namespace vorlane
