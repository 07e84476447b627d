// The window's rules that need no display: which addresses may be shown or opened, how the page is
// served, how the page-side script's messages are read and answered, and the stored page files.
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
#include "ventana/cola_hilo_gtk.h"
#include "ventana/puente.h"
#include "ventana/recursos_pagina.h"

namespace vorlane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Ventana, SoloMuestraElOrigenPropio) {
  struct Caso {
    const char* uri;
    bool permitida;
  };
  const Caso casos[] = {
      {"vorlane://app/index.html", true},    {"vorlane://app/app.js", true},
      {"vorlane://app/index.html#", true},   {"vorlane://app.otro/index.html", false},
      {"vorlane://appx/index.html", false},  {"vorlane://otra/index.html", false},
      {"https://vorlane.example/", false},   {"http://127.0.0.1/", false},
      {"file:///etc/passwd", false},         {"about:blank", false},
      {"data:text/html,<p>hola</p>", false}, {"", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(navegacion_permitida(c.uri), c.permitida) << c.uri;
}

TEST(Ventana, SoloAbreDireccionesHttps) {
  struct Caso {
    const char* url;
    bool abrible;
  };
  const Caso casos[] = {
      {"https://www.microsoft.com/es-es/software-download/windows11", true},
      {"https://", true},
      {"HTTPS://vorlane.example/", false},
      {"http://vorlane.example/", false},
      {"mailto:soporte@vorlane.example", false},
      {"file:///home", false},
      {"javascript:alert(1)", false},
      {" https://vorlane.example/", false},
      {"https:/vorlane.example/", false},
      {"", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(direccion_abrible(c.url), c.abrible) << c.url;
}

TEST(Ventana, PoliticaDeContenidoSoloConectaConElEsquemaPropio) {
  EXPECT_EQ(
      politica_contenido(),
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src vorlane:");
}

TEST(Ventana, TipoMimePorExtension) {
  struct Caso {
    const char* ruta;
    const char* tipo;
  };
  const Caso casos[] = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/estilo.css", "text/css"},
      {"/icono.png", "image/png"},
      {"/ICONO.PNG", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/datos", "application/octet-stream"},
      {"/copia.html.bak", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Caso& c : casos) EXPECT_EQ(tipo_mime(c.ruta), c.tipo) << c.ruta;
}

TEST(Ventana, SoloLosSeisComandos) {
  for (const char* nombre :
       {"catalogo", "listar_discos", "tamano_archivo", "hay_espacio", "descargar", "preparar"}) {
    EXPECT_TRUE(es_comando(nombre)) << nombre;
  }
  for (const char* nombre : {"Catalogo", "catalogo ", "", "preparar\n", "abrir", "listar-discos"}) {
    EXPECT_FALSE(es_comando(nombre)) << nombre;
  }
}

TEST(Ventana, DecodificaLlamadasAComandos) {
  auto p = decodificar_pedido(R"({"tipo":"invocar","comando":"hay_espacio","argumentos":{"tamano":5}})");
  ASSERT_TRUE(p) << p.error();
  const auto& invocar = std::get<PedidoInvocar>(*p);
  EXPECT_EQ(invocar.comando, "hay_espacio");
  EXPECT_EQ(invocar.argumentos, json({{"tamano", 5}}));

  // Arguments left out, or null, are an empty object: each command then names what it misses.
  for (const char* sin : {R"({"tipo":"invocar","comando":"catalogo"})",
                          R"({"tipo":"invocar","comando":"catalogo","argumentos":null})"}) {
    auto q = decodificar_pedido(sin);
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(std::get<PedidoInvocar>(*q).argumentos, json::object());
  }
}

TEST(Ventana, DialogosTomanLoQueDaLaPaginaYSusValoresPropiosSiNo) {
  auto archivo = decodificar_pedido(R"({"tipo":"abrirArchivo"})");
  ASSERT_TRUE(archivo) << archivo.error();
  const auto& a = std::get<PedidoAbrirArchivo>(*archivo);
  ASSERT_EQ(a.filtros.size(), 1u);
  EXPECT_EQ(a.filtros[0].nombre, "Imagen ISO");
  EXPECT_THAT(a.filtros[0].extensiones, ElementsAre("iso", "ISO", "img", "IMG"));

  auto dado = decodificar_pedido(
      R"({"tipo":"abrirArchivo","titulo":"Elige la ISO de Windows",
          "filtros":[{"nombre":"Imagen ISO","extensiones":["iso","ISO"]}]})");
  ASSERT_TRUE(dado) << dado.error();
  const auto& b = std::get<PedidoAbrirArchivo>(*dado);
  EXPECT_EQ(b.titulo, "Elige la ISO de Windows");
  ASSERT_EQ(b.filtros.size(), 1u);
  EXPECT_THAT(b.filtros[0].extensiones, ElementsAre("iso", "ISO"));

  auto pregunta = decodificar_pedido(R"({"tipo":"preguntar","mensaje":"Se borrará TODO.\n\n¿Continuar?"})");
  ASSERT_TRUE(pregunta) << pregunta.error();
  const auto& q = std::get<PedidoPreguntar>(*pregunta);
  EXPECT_EQ(q.mensaje, "Se borrará TODO.\n\n¿Continuar?");
  EXPECT_EQ(q.titulo, "Borrar el pendrive");
  EXPECT_EQ(q.aceptar, "Borrar y preparar");
  EXPECT_EQ(q.cancelar, "Cancelar");

  auto otra = decodificar_pedido(
      R"({"tipo":"preguntar","mensaje":"m","titulo":"T","aceptar":"Sí","cancelar":"No","tipo_dialogo":null})");
  ASSERT_TRUE(otra) << otra.error();
  const auto& r = std::get<PedidoPreguntar>(*otra);
  EXPECT_EQ(r.titulo, "T");
  EXPECT_EQ(r.aceptar, "Sí");
  EXPECT_EQ(r.cancelar, "No");

  auto direccion = decodificar_pedido(R"({"tipo":"abrirDireccion","url":"http://x"})");
  ASSERT_TRUE(direccion) << direccion.error();
  EXPECT_EQ(std::get<PedidoAbrirDireccion>(*direccion).url, "http://x");
}

TEST(Ventana, RechazaMensajesMalFormados) {
  const char* malos[] = {
      "",
      "no es json",
      "[]",
      R"("invocar")",
      R"({"comando":"catalogo"})",
      R"({"tipo":5})",
      R"({"tipo":"borrarTodo"})",
      R"({"tipo":"invocar"})",
      R"({"tipo":"invocar","comando":7})",
      R"({"tipo":"invocar","comando":"catalogo","argumentos":[1]})",
      R"({"tipo":"abrirArchivo","titulo":3})",
      R"({"tipo":"abrirArchivo","filtros":"iso"})",
      R"({"tipo":"abrirArchivo","filtros":[{"nombre":"x"}]})",
      R"({"tipo":"abrirArchivo","filtros":[{"nombre":"x","extensiones":[]}]})",
      R"({"tipo":"abrirArchivo","filtros":[{"nombre":"x","extensiones":[""]}]})",
      R"({"tipo":"preguntar"})",
      R"({"tipo":"preguntar","mensaje":"m","aceptar":false})",
      R"({"tipo":"abrirDireccion"})",
      R"({"tipo":"abrirDireccion","url":null})",
  };
  for (const char* m : malos) {
    auto p = decodificar_pedido(m);
    ASSERT_FALSE(p) << m;
    EXPECT_FALSE(p.error().empty()) << m;
  }
  EXPECT_EQ(decodificar_pedido(R"({"tipo":"borrarTodo"})").error(), "Pedido desconocido: borrarTodo");
}

TEST(Ventana, RespuestaParaLaPagina) {
  nlohmann::ordered_json disco = nlohmann::ordered_json::object();
  disco["id"] = "sdb";
  disco["nombre"] = "Kingston";
  disco["tamano"] = 16;
  disco["detalle"] = "USB";
  EXPECT_EQ(respuesta_para_pagina(nlohmann::ordered_json::array({disco})),
            R"({"valor":[{"id":"sdb","nombre":"Kingston","tamano":16,"detalle":"USB"}]})");
  EXPECT_EQ(respuesta_para_pagina(nlohmann::ordered_json(nullptr)), R"({"valor":null})");
  EXPECT_EQ(respuesta_para_pagina(fallo("modo inválido")), R"({"error":"modo inválido"})");
  // A failure text with bytes that are not UTF-8 still reaches the page, with them replaced.
  EXPECT_EQ(respuesta_para_pagina(fallo("malo \xff")), "{\"error\":\"malo \xef\xbf\xbd\"}");
}

TEST(Ventana, GuionDeEventoSoloConTextoAscii) {
  json registro = {{"etapa", "escribiendo"}, {"hecho", 1}, {"total", 2}};
  EXPECT_EQ(guion_evento("progreso", registro),
            R"(window.vorlane._entregar("progreso", {"etapa":"escribiendo","hecho":1,"total":2});)");
  // Line separators and other non-ASCII text travel escaped, so the script stays one statement.
  const std::string guion = guion_evento("progreso", {{"etapa", "x"}, {"texto", "a\u2028b ñ\n</script>"}});
  EXPECT_THAT(guion, HasSubstr(R"("a\u2028b \u00f1\n</script>")"));
  for (unsigned char c : guion) EXPECT_LT(c, 0x80);
}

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
  for (const char* nombre : {"index.html", "app.js", "estilo.css"}) {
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
