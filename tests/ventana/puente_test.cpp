// The bridge between the page and the window, without any toolkit: which addresses may be shown or
// opened, how the page is served, and how the page-side script's messages are read and answered.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comandos/comandos.h"
#include "ventana/puente.h"

namespace vorlane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Puente, SoloMuestraElOrigenPropio) {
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

TEST(Puente, SoloAbreDireccionesHttps) {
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

TEST(Puente, ElTituloDeLaVentanaSigueAlDeLaPagina) {
  struct Caso {
    const char* pagina;
    const char* ventana;
  };
  const Caso casos[] = {
      {"Vorlane USB", "Vorlane USB"},
      {"34 % · Vorlane USB", "34 % · Vorlane USB"},
      // Before the page has loaded, and for a page without a title, the window keeps its own.
      {"", "Vorlane USB"},
      {" \t\n", "Vorlane USB"},
  };
  for (const auto& caso : casos) EXPECT_EQ(titulo_de_ventana(caso.pagina), caso.ventana) << caso.pagina;
}

// The text is compared whole, so a changed directive, order or blank has to be changed here too.
// Scripts have no directive of their own and fall back on default-src 'self', which keeps inline
// scripts from running, while inline styles and data: images are let in by name.
TEST(Puente, PoliticaDeContenidoSoloConectaConElEsquemaPropio) {
  EXPECT_EQ(
      politica_contenido(),
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src vorlane:");
}

// The last extension decides, whatever its case: "/copia.html.bak" is looked up as "bak", not
// "html", and gets the generic type, as do a path without an extension and an empty one.
TEST(Puente, TipoMimePorExtension) {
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

TEST(Puente, SoloLosComandos) {
  for (const char* nombre : {"catalogo", "listar_discos", "tamano_archivo", "hay_espacio", "descargar",
                             "preparar", "tipo_imagen", "expulsar", "suma_imagen"}) {
    EXPECT_TRUE(es_comando(nombre)) << nombre;
  }
  // Near misses of real names: a capital, a trailing blank or newline, a hyphen for the
  // underscore. Names are neither trimmed nor folded before the lookup.
  for (const char* nombre : {"Catalogo", "catalogo ", "", "preparar\n", "abrir", "listar-discos"}) {
    EXPECT_FALSE(es_comando(nombre)) << nombre;
  }
}

TEST(Puente, DecodificaLlamadasAComandos) {
  auto p = decodificar_pedido(R"({"tipo":"invocar","comando":"hay_espacio","argumentos":{"tamano":5}})");
  // The assertion must come before *p is read, because a failed decoding holds an error and no
  // request. std::get then throws, failing the test, if the request is of another kind.
  ASSERT_TRUE(p) << p.error();
  const auto& invocar = std::get<PedidoInvocar>(*p);
  EXPECT_EQ(invocar.comando, "hay_espacio");
  EXPECT_EQ(invocar.argumentos, json({{"tamano", 5}}));

  // Arguments left out, or null, are an empty object: each command then names what it misses.
  for (const char* sin : {R"({"tipo":"invocar","comando":"catalogo"})",
                          R"({"tipo":"invocar","comando":"catalogo","argumentos":null})"}) {
    auto q = decodificar_pedido(sin);
    ASSERT_TRUE(q) << q.error();
    // A null value does not compare equal to an empty object, so this tells the two apart.
    EXPECT_EQ(std::get<PedidoInvocar>(*q).argumentos, json::object());
  }
}

TEST(Puente, DialogosTomanLoQueDaLaPaginaYSusValoresPropiosSiNo) {
  auto archivo = decodificar_pedido(R"({"tipo":"abrirArchivo"})");
  ASSERT_TRUE(archivo) << archivo.error();
  const auto& a = std::get<PedidoAbrirArchivo>(*archivo);
  // Ends the test on an empty list, where reading filtros[0] would be undefined.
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
  // Filters given by the page replace the default ones instead of adding to them: "img" and "IMG"
  // are gone.
  EXPECT_THAT(b.filtros[0].extensiones, ElementsAre("iso", "ISO"));

  // In the raw literal \n is still a JSON escape, and the parser turns it into a real line break.
  // A question keeps its breaks, while a notification has them collapsed into blanks.
  auto pregunta = decodificar_pedido(R"({"tipo":"preguntar","mensaje":"Se borrará TODO.\n\n¿Continuar?"})");
  ASSERT_TRUE(pregunta) << pregunta.error();
  const auto& q = std::get<PedidoPreguntar>(*pregunta);
  EXPECT_EQ(q.mensaje, "Se borrará TODO.\n\n¿Continuar?");
  EXPECT_EQ(q.titulo, "Borrar el pendrive");
  EXPECT_EQ(q.aceptar, "Borrar y preparar");
  EXPECT_EQ(q.cancelar, "Cancelar");

  // The extra key "tipo_dialogo" is ignored, not refused. Each text given here takes the place of
  // its own default.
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

// Most entries are broken in one place, from the JSON itself down to a single field. Null counts
// as left out for "argumentos" but not for "url", a filter needs at least one extension and none
// may be empty, and a notification of blanks alone is refused.
TEST(Puente, RechazaMensajesMalFormados) {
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
      R"({"tipo":"notificar"})",
      R"({"tipo":"notificar","texto":["listo"]})",
      R"({"tipo":"notificar","texto":" \n\t "})",
  };
  for (const char* m : malos) {
    auto p = decodificar_pedido(m);
    // Stops at the first message accepted by mistake, since error() has meaning just for a failed
    // result.
    ASSERT_FALSE(p) << m;
    EXPECT_FALSE(p.error().empty()) << m;
  }
  EXPECT_EQ(decodificar_pedido(R"({"tipo":"borrarTodo"})").error(), "Pedido desconocido: borrarTodo");
}

TEST(Puente, RespuestaParaLaPagina) {
  // ordered_json writes keys in the order they were added. Plain json would sort them and put
  // "detalle" first, and the expected text is compared byte by byte.
  nlohmann::ordered_json disco = nlohmann::ordered_json::object();
  disco["id"] = "sdb";
  disco["nombre"] = "Kingston";
  disco["tamano"] = 16;
  disco["detalle"] = "USB";
  EXPECT_EQ(respuesta_para_pagina(nlohmann::ordered_json::array({disco})),
            R"({"valor":[{"id":"sdb","nombre":"Kingston","tamano":16,"detalle":"USB"}]})");
  // A success without a result still carries "valor", so the page can tell it from a failure,
  // which carries "error" instead.
  EXPECT_EQ(respuesta_para_pagina(nlohmann::ordered_json(nullptr)), R"({"valor":null})");
  EXPECT_EQ(respuesta_para_pagina(fallo("modo inválido")), R"({"error":"modo inválido"})");
  // A failure text with bytes that are not UTF-8 still reaches the page, with them replaced.
  EXPECT_EQ(respuesta_para_pagina(fallo("malo \xff")), "{\"error\":\"malo \xef\xbf\xbd\"}");
}

TEST(Puente, GuionDeEventoSoloConTextoAscii) {
  json registro = {{"etapa", "escribiendo"}, {"hecho", 1}, {"total", 2}};
  EXPECT_EQ(guion_evento("progreso", registro),
            R"(window.vorlane._entregar("progreso", {"etapa":"escribiendo","hecho":1,"total":2});)");
  // Line separators and other non-ASCII text travel escaped, so the script stays one statement.
  const std::string guion = guion_evento("progreso", {{"etapa", "x"}, {"texto", "a\u2028b ñ\n</script>"}});
  EXPECT_THAT(guion, HasSubstr(R"("a\u2028b \u00f1\n</script>")"));
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and pass
  // the comparison.
  for (unsigned char c : guion) EXPECT_LT(c, 0x80);
}

TEST(Puente, NotificacionesConTextoPlanoYAcotado) {
  struct Caso {
    std::string pagina;
    std::string notificacion;
  };
  // Text of exactly the limit stays whole. One letter more is cut to the limit minus one plus "…",
  // so the ellipsis counts within the limit.
  const std::string largo(kLargoNotificacion, 'a');
  // "ñ" takes two bytes in UTF-8, which shows that the limit counts characters and not bytes: the
  // expected cut falls at (kLargoNotificacion - 1) * 2 bytes.
  const std::string enes = [] {
    std::string t;
    for (std::size_t i = 0; i < kLargoNotificacion + 5; ++i) t += "ñ";
    return t;
  }();
  const Caso casos[] = {
      {"¡Pendrive listo! Ya puedes usarlo para instalar debian.iso.",
       "¡Pendrive listo! Ya puedes usarlo para instalar debian.iso."},
      // Line breaks, tabs and other control characters are blanks, and blanks do not pile up.
      {"No se pudo:\n\n  Input/output error\t(os error 5)\r\n",
       "No se pudo: Input/output error (os error 5)"},
      {"a\u0085b\u2028c\x7f d", "a b c d"},
      // No markup reaches the notification server.
      {"<b>«x.iso»</b> & <a href='file:///'>", "‹b›«x.iso»‹/b› & ‹a href='file:///'›"},
      {"malo \xff", "malo \xef\xbf\xbd"},
      {largo, largo},
      {largo + "b", std::string(kLargoNotificacion - 1, 'a') + "…"},
      // Cut at a character, never inside one.
      {enes, enes.substr(0, (kLargoNotificacion - 1) * 2) + "…"},
  };
  for (const Caso& c : casos) {
    auto texto = texto_de_notificacion(c.pagina);
    ASSERT_TRUE(texto) << c.pagina;
    EXPECT_EQ(*texto, c.notificacion) << c.pagina;
  }
  // When nothing but blanks is given there is no text at all, not an empty one; decodificar_pedido
  // refuses such a message.
  for (const char* vacio : {"", "   ", "\n\r\t"}) EXPECT_FALSE(texto_de_notificacion(vacio)) << vacio;

  // The cleaning happens during decoding, so the request already holds the text in its final form.
  auto pedido = decodificar_pedido(R"({"tipo":"notificar","texto":"Listo\nya"})");
  ASSERT_TRUE(pedido) << pedido.error();
  EXPECT_EQ(std::get<PedidoNotificar>(*pedido).texto, "Listo ya");
}

// An accepted address comes back as a decoded path, with "%20" as a blank and "%C3%A1" as "á". The
// scheme must be lower-case "file", the host empty or "localhost", and the last extension decides
// in either case, so "notas.iso.txt" fails as a "txt". ".iso" fails too, having no name before the
// dot.
TEST(Puente, DeLoSoltadoSoloUnArchivoLocalDeImagen) {
  // Accepted rows leave negativa out, and its default makes it empty.
  struct Caso {
    std::vector<std::string> uris;
    std::string ruta;  // empty: refused
    std::string negativa = {};
  };
  const std::string kQue =
      "suelta un archivo .iso o .img, o una imagen comprimida (.xz, .gz, .bz2, .zst o .zip).";
  const Caso casos[] = {
      {{"file:///home/ana/Descargas/debian-12.iso"}, "/home/ana/Descargas/debian-12.iso"},
      {{"file:///home/ana/Mis%20im%C3%A1genes/raspios.IMG.XZ"}, "/home/ana/Mis imágenes/raspios.IMG.XZ"},
      {{"file://localhost/tmp/a.zst"}, "/tmp/a.zst"},
      {{"file:///tmp/a.img"}, "/tmp/a.img"},
      {{"file:///tmp/a.gz"}, "/tmp/a.gz"},
      {{"file:///tmp/a.bz2"}, "/tmp/a.bz2"},
      {{"file:///tmp/a.zip"}, "/tmp/a.zip"},
      {{}, "", "No se soltó ningún archivo: " + kQue},
      {{"file:///tmp/a.iso", "file:///tmp/b.iso"},
       "",
       "Se soltaron 2 elementos: suelta un solo archivo de imagen para grabarlo."},
      {{"https://vorlane.example/vsos.iso"},
       "",
       "Solo se puede soltar un archivo guardado en este computador, no un enlace ni un texto."},
      {{"/tmp/a.iso"},
       "",
       "Solo se puede soltar un archivo guardado en este computador, no un enlace ni un texto."},
      {{"FILE:///tmp/a.iso"},
       "",
       "Solo se puede soltar un archivo guardado en este computador, no un enlace ni un texto."},
      {{"file://servidor/compartido/a.iso"},
       "",
       "Solo se puede soltar un archivo guardado en este computador, no uno de otro equipo."},
      {{"file:///tmp/a%2"},
       "",
       "No se entiende la dirección de lo que se soltó: suelta un archivo guardado en este computador."},
      {{"file:///etc/passwd"}, "", "«passwd» no es una imagen que se pueda grabar: " + kQue},
      {{"file:///home/ana/notas.iso.txt"},
       "",
       "«notas.iso.txt» no es una imagen que se pueda grabar: " + kQue},
      {{"file:///home/ana/.iso"}, "", "«.iso» no es una imagen que se pueda grabar: " + kQue},
      {{"file:///home/ana/Descargas/"}, "", "«» no es una imagen que se pueda grabar: " + kQue},
      {{"file:///tmp/mal%FF.iso"},
       "",
       "El nombre de «mal\xef\xbf\xbd.iso» tiene caracteres que no se pueden leer: cámbiale el nombre y "
       "suéltalo de "
       "nuevo."},
  };
  for (const Caso& c : casos) {
    // front() on an empty list is undefined, so the row with nothing dropped gets a label of its
    // own.
    const std::string donde = c.uris.empty() ? "(nada)" : c.uris.front();
    auto ruta = archivo_soltado(c.uris);
    if (c.ruta.empty()) {
      // The streamed *ruta is evaluated just when the assertion fails, which is when a path
      // exists; ruta.error() in the other branch works the same way.
      ASSERT_FALSE(ruta) << donde << " -> " << *ruta;
      EXPECT_EQ(ruta.error(), c.negativa) << donde;
    } else {
      ASSERT_TRUE(ruta) << donde << ": " << ruta.error();
      EXPECT_EQ(*ruta, c.ruta) << donde;
    }
  }
}

}  // namespace
}  // namespace vorlane
