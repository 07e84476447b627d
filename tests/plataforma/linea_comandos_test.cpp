/*
 * Checks the quoting of Windows command lines in both directions. One table of arguments is first
 * compared with its exact quoted text, then joined behind a program name and split again, which
 * must give back the same list. Hand-written lines cover forms the quoter does not produce, such
 * as doubled or unclosed quotes.
 */
#include "plataforma/windows/textos/linea_comandos.h"

#include <gtest/gtest.h>

namespace vorlane::plataforma::windows {
namespace {

struct Caso {
  std::string argumento;
  std::string citado;
};

// Each argument as written on the command line, and by the splitter read back.
const Caso kCasos[] = {
    {"", R"("")"},
    {"simple", "simple"},
    {"con blanco", R"("con blanco")"},
    {"con\ttab", "\"con\ttab\""},
    {"a\"b", R"(a\"b)"},
    {"\"", R"(\")"},
    {"dice \"hola\"", R"("dice \"hola\"")"},
    {R"(C:\ruta\sin\comillas)", R"(C:\ruta\sin\comillas)"},
    {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
    {R"(final\)", R"(final\)"},
    {R"(a\\"b)", R"(a\\\\\"b)"},
    {R"(x y\\)", R"("x y\\\\")"},
    {R"(\\servidor\recurso)", R"(\\servidor\recurso)"},
    {"-Command", "-Command"},
    {"línea\nnueva", "línea\nnueva"},
    {"$x = 'a b'; Write-Output \"$x\"", R"("$x = 'a b'; Write-Output \"$x\"")"},
};

TEST(LineaComandos, CitarArgumento) {
  for (const auto& c : kCasos) EXPECT_EQ(citar_argumento_windows(c.argumento), c.citado) << c.argumento;
}

// All the arguments share one line, so a wrong quote in one would also spoil its neighbours, and
// the empty one must survive.
TEST(LineaComandos, IdaYVuelta) {
  std::vector<std::string> argumentos;
  for (const auto& c : kCasos) argumentos.push_back(c.argumento);
  for (const std::string programa : {"diskpart.exe", R"(C:\Program Files\Vorlane USB\vorlane-usb.exe)"}) {
    const auto linea = unir_linea_comandos(programa, argumentos);
    std::vector<std::string> esperado{programa};
    esperado.insert(esperado.end(), argumentos.begin(), argumentos.end());
    EXPECT_EQ(partir_linea_comandos(linea), esperado) << linea;
  }
}

// Three backslashes and a quote read as one backslash and a literal quote.
TEST(LineaComandos, PartirComoElSistema) {
  struct Lectura {
    std::string linea;
    std::vector<std::string> partes;
  };
  const Lectura lecturas[] = {
      {R"(p.exe  a   b)", {"p.exe", "a", "b"}},  {R"("C:\a b\p.exe" x)", {R"(C:\a b\p.exe)", "x"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},         {R"(p "a b"c d)", {"p", "a bc", "d"}},
      {R"(p "a ""b"" c")", {"p", R"(a "b" c)"}}, {R"(p a\b\\ "")", {"p", R"(a\b\\)", ""}},
      {R"(p "sin cerrar)", {"p", "sin cerrar"}},
  };
  for (const auto& l : lecturas) EXPECT_EQ(partir_linea_comandos(l.linea), l.partes) << l.linea;
}

}  // namespace
}  // namespace vorlane::plataforma::windows
