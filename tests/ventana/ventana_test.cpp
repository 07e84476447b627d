// The window's parts that run on GLib without a display: delivery on the main thread, and the page
// files stored in the program.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

#include "comandos/comandos.h"
#include "comandos/sitio.h"
#include "ventana/cola_hilo_gtk.h"
#include "ventana/recursos_pagina.h"

namespace vorlane {
namespace {

using ::testing::HasSubstr;

TEST(Ventana, EntregaEnOrdenEnElHiloPrincipal) {
  auto entrega = std::make_shared<ColaHiloGtk>();
  const auto principal = std::this_thread::get_id();
  constexpr int kPorHilo = 2000;
  // Each producer's work must arrive in its own order, and all of it on the main thread.
  std::vector<int> de_a, de_b;
  bool fuera_del_principal = false;
  auto productor = [&](std::vector<int>& destino) {
    for (int i = 0; i < kPorHilo; ++i) {
      entrega->encolar([&, i] {
        fuera_del_principal |= std::this_thread::get_id() != principal;
        destino.push_back(i);
      });
    }
  };
  std::thread a(productor, std::ref(de_a));
  std::thread b(productor, std::ref(de_b));
  a.join();
  b.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(de_a.size(), std::size_t(kPorHilo));
  ASSERT_EQ(de_b.size(), std::size_t(kPorHilo));
  for (int i = 0; i < kPorHilo; ++i) {
    ASSERT_EQ(de_a[i], i);
    ASSERT_EQ(de_b[i], i);
  }
  EXPECT_FALSE(fuera_del_principal);

  // Work queued on the main thread itself waits for the loop too, behind what was queued before.
  std::vector<int> orden;
  entrega->encolar([&] { orden.push_back(1); });
  entrega->encolar([&] { orden.push_back(2); });
  EXPECT_TRUE(orden.empty());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(orden, (std::vector<int>{1, 2}));
}

std::string leer_archivo(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Ventana, LaPaginaVaDentroDelProgramaConElSitioPuesto) {
  const std::string carpeta = std::string(VORLANE_FUENTES) + "/dist";
  for (const char* nombre : {"index.html", "app.js", "estilo.css", "puente.js"}) {
    const RecursoPagina* r = buscar_recurso_pagina(std::string("/") + nombre);
    ASSERT_NE(r, nullptr) << nombre;
    std::string esperado = leer_archivo(carpeta + "/" + nombre);
    ASSERT_FALSE(esperado.empty()) << nombre;
    for (std::size_t i; (i = esperado.find("@VORLANE_SITIO@")) != std::string::npos;) {
      esperado.replace(i, 15, VORLANE_SITIO);
    }
    EXPECT_EQ(r->datos, esperado) << nombre;
  }
  const RecursoPagina* icono = buscar_recurso_pagina("/icono.png");
  ASSERT_NE(icono, nullptr);
  EXPECT_EQ(icono->datos, leer_archivo(carpeta + "/icono.png"));
  EXPECT_THAT(std::string(buscar_recurso_pagina("/index.html")->datos), HasSubstr(VORLANE_SITIO));

  EXPECT_EQ(buscar_recurso_pagina("/iconos/16.png"), nullptr);
  EXPECT_EQ(buscar_recurso_pagina("index.html"), nullptr);
  EXPECT_EQ(buscar_recurso_pagina("/"), nullptr);
  EXPECT_EQ(buscar_recurso_pagina(""), nullptr);
}

}  // namespace
}  // namespace vorlane
