/*
 * Feeds raw HTTP responses to leer_cabeceras_http and compares the whole result with the fields
 * expected, so a missing, extra or altered field fails the case.
 */
#include "plataforma/windows/textos/cabeceras_http.h"

#include <gtest/gtest.h>

namespace vorlane::plataforma::windows {
namespace {

TEST(LeerCabecerasHttp, CamposDeLaCabezaCruda) {
  struct Caso {
    const char* nombre;
    const char* crudas;
    CabecerasHttp esperadas;
  };
  // The status line gives no field, and a line with no colon, such as basura, is dropped without
  // ending the read. A line that starts with a blank joins the previous value with a single space,
  // so uno and the continued dos give "uno dos".
  const Caso casos[] = {
      {"CR LF, nombres como llegan, valores sin blancos alrededor",
       "HTTP/1.1 206 Partial Content\r\nContent-Length:  500 \r\ncontent-range: bytes 1000-1499/1500\r\n\r\n",
       {{"Content-Length", "500"}, {"content-range", "bytes 1000-1499/1500"}}},
      {"solo LF y un valor vacío",
       "HTTP/1.1 200 OK\nX-Vacia:\nServer: prueba\n",
       {{"X-Vacia", ""}, {"Server", "prueba"}}},
      {"línea que continúa la anterior",
       "HTTP/1.1 200 OK\r\nX-Larga: uno\r\n\t dos \r\n",
       {{"X-Larga", "uno dos"}}},
      {"líneas sin dos puntos, y repetidas en orden",
       "HTTP/1.1 200 OK\r\nbasura\r\nA: 1\r\nA: 2\r\n",
       {{"A", "1"}, {"A", "2"}}},
      {"solo la línea de estado", "HTTP/1.1 404 Not Found\r\n\r\n", {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(leer_cabeceras_http(caso.crudas), caso.esperadas);
  }
}

}  // namespace
}  // namespace vorlane::plataforma::windows
