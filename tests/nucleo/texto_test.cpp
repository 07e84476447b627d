/*
 * Checks the text helpers on small inputs whose results can be worked out by hand: reading
 * numbers, repairing UTF-8, trimming, splitting lines and writing sizes. The cases gather around
 * the edges, such as empty text, overflow and sequences cut short.
 */
#include "nucleo/texto.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(LeerU64, AceptaSoloDecimalesConMasOpcional) {
  struct Caso {
    const char* texto;
    std::optional<std::uint64_t> esperado;
  };
  // The two long numbers are the largest 64-bit value and that value plus one. The second must
  // read as nothing rather than wrap round to 0.
  const Caso casos[] = {
      {"0", 0},
      {"+12", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-5", std::nullopt},
      {" 12", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(leer_u64(c.texto), c.esperado) << c.texto;
}

TEST(Utf8, ReemplazaCadaSecuenciaInvalida) {
  EXPECT_TRUE(utf8_valido("a\xE2\x80\xA6"));
  EXPECT_FALSE(utf8_valido("\xE2\x80"));      // cut inside "…"
  EXPECT_FALSE(utf8_valido("\xC0\xAF"));      // overlong
  EXPECT_FALSE(utf8_valido("\xED\xA0\x80"));  // surrogate
  // The literal is split because 'b' is a hex digit and would join the \xFF escape. Below, the two
  // bytes of a cut sequence become a single U+FFFD, not one each.
  EXPECT_EQ(utf8_con_reemplazo("a\xFF"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_con_reemplazo("\xE2\x80"
                               "x"),
            "\xEF\xBF\xBD"
            "x");
  EXPECT_EQ(utf8_con_reemplazo("x\r\n"), "x\r\n");
}

TEST(Texto, RecortarEIgualdadSinMayusculas) {
  EXPECT_EQ(recortar(" \t\r\n x y \r\n"), "x y");
  EXPECT_EQ(recortar("   "), "");
  EXPECT_TRUE(iguales_sin_mayusculas("ABCdef", "abcDEF"));
  EXPECT_FALSE(iguales_sin_mayusculas("abc", "abc "));
  // The length 3 keeps the leading NUL, which would otherwise end the string at once.
  EXPECT_EQ(hexadecimal(std::string("\x00\xff\x1a", 3)), "00ff1a");
}

TEST(Texto, DescripcionSinEtiqueta) {
  // A tag is dropped only when its bracket closes, so "[sin cierre" stays whole.
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"[json.exception.parse_error.101] parse error at line 1, column 1: x",
       "parse error at line 1, column 1: x"},
      {"parse error at line 2, column 3: y", "parse error at line 2, column 3: y"},
      {"[sin cierre", "[sin cierre"},
      {"", ""},
  };
  for (const auto& [entrada, esperada] : casos)
    EXPECT_EQ(descripcion_sin_etiqueta(entrada), esperada) << entrada;
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

TEST(Texto, LineasPartenEnCadaSaltoDeLinea) {
  struct Caso {
    std::string_view texto;
    std::vector<std::string_view> lineas;
  };
  // A line break ends a line rather than separating two: "a\n" is one line and "\n" is one empty
  // line. A '\r' stays in the line, so callers must trim it themselves.
  const Caso casos[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\nb\r", {"a\r", "b\r"}},
  };
  for (const Caso& c : casos) EXPECT_EQ(lineas(c.texto), c.lineas) << c.texto;
}

// Units are powers of 1024, and the switch to GB comes at 1024 MB. Half of 15 GB is 7680 MB, shown
// as "7,5 GB" with a decimal comma, while 16 GB has no decimals. The 64-bit casts are needed
// because these products do not fit in a 32-bit int.
TEST(TamanoLegible, ComoLaPagina) {
  EXPECT_EQ(tamano_legible(0), "0 MB");
  EXPECT_EQ(tamano_legible(24 * (1 << 20) + 5), "24 MB");
  EXPECT_EQ(tamano_legible(1024 * (std::uint64_t{1} << 20)), "1,0 GB");
  EXPECT_EQ(tamano_legible(std::uint64_t{15} * 1024 * (std::uint64_t{1} << 20) / 2), "7,5 GB");
  EXPECT_EQ(tamano_legible(std::uint64_t{16} * 1024 * (std::uint64_t{1} << 20)), "16 GB");
}

}  // namespace
}  // namespace vorlane
