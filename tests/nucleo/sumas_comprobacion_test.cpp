// Reading checksum files: every published form of line, the names they go by, clear-signed text.
#include "nucleo/sumas_comprobacion.h"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

// Round brackets matter here: they give 64 copies of the letter, the hex length of a SHA-256,
// while braces would build a two-character string from the codes 64 and 'a'.
const std::string kHex(64, 'a');
const std::string kOtro(64, 'b');
const std::string kMayusculas = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// The result of suma_para has three outcomes, and the table covers two of them: a digest, or
// success holding nothing when no line fits the image. Failure, the third, is kept for
// contradictory digests.
TEST(SumasComprobacion, CadaFormaDeLinea) {
  struct Caso {
    const char* que;
    std::string contenido;
    // True when the checksum file belongs to this one image, which is the only case here where a
    // digest without a name is accepted.
    bool propio;
    std::optional<std::string> esperada;
  };
  // The malformed digests miss the length by one on each side: kHex.substr(1) leaves 63 digits and
  // kHex + "a" makes 65. Both must read as nothing found, not as an error or a shortened digest.
  const Caso casos[] = {
      {"texto, dos blancos", kHex + "  imagen.iso\n", false, kHex},
      {"binario, asterisco", kHex + " *imagen.iso\n", false, kHex},
      {"un blanco, como otras herramientas", kHex + " imagen.iso\n", false, kHex},
      {"CRLF", kHex + "  imagen.iso\r\n", false, kHex},
      {"ruta ./", kHex + "  ./imagen.iso\n", false, kHex},
      {"entre otras y comentarios", "# lista\n" + kOtro + "  otra.iso\n" + kHex + "  imagen.iso\n", false,
       kHex},
      {"mayúsculas, dadas en minúsculas", kMayusculas + "  imagen.iso\n", false,
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"forma CHECKSUM", "# Fedora\nSHA256 (imagen.iso) = " + kHex + "\n", false, kHex},
      {"forma CHECKSUM sin blancos", "SHA256(imagen.iso)= " + kHex + "\n", false, kHex},
      {"CHECKSUM, nombre con paréntesis", "SHA256 (imagen (1).iso) = " + kHex + "\n", false, std::nullopt},
      {"nombre escapado", "\\" + kHex + "  a\\\\b.iso\n", false, std::nullopt},
      {"solo el digesto, archivo propio", kHex + "\n", true, kHex},
      {"solo el digesto, archivo común", kHex + "\n", false, std::nullopt},
      {"otro nombre", kHex + "  imagen.iso.bak\n", false, std::nullopt},
      {"nombre en una carpeta", kHex + "  sub/imagen.iso\n", false, std::nullopt},
      {"63 dígitos", kHex.substr(1) + "  imagen.iso\n", false, std::nullopt},
      {"65 dígitos", kHex + "a  imagen.iso\n", false, std::nullopt},
      {"no hexadecimal", std::string(63, 'a') + "g  imagen.iso\n", false, std::nullopt},
      {"CHECKSUM cortada tras el paréntesis", "SHA256 (" + std::string(64, 'a') + "\n", false, std::nullopt},
      {"MD5 en forma CHECKSUM", "MD5 (imagen.iso) = " + std::string(32, 'a') + "\n", false, std::nullopt},
      {"repetida igual", kHex + "  imagen.iso\n" + kHex + " *imagen.iso\n", false, kHex},
      {"vacío", "", false, std::nullopt},
  };
  for (const auto& c : casos) {
    const auto leida = suma_para(c.contenido, "imagen.iso", c.propio);
    // Stops the test on failure, because the next line dereferences the result and that is only
    // valid when it holds a value.
    ASSERT_TRUE(leida) << c.que << ": " << leida.error();
    EXPECT_EQ(*leida, c.esperada) << c.que;
  }
  // Names that are themselves escaped or hold parentheses are found under their own name.
  EXPECT_EQ(*suma_para("\\" + kHex + "  a\\\\b.iso\n", "a\\b.iso", false), kHex);
  // The name contains a ')' of its own, so ending it at the first one would give "imagen (1" and
  // miss the image.
  EXPECT_EQ(*suma_para("SHA256 (imagen (1).iso) = " + kHex + "\n", "imagen (1).iso", false), kHex);
}

// The two lines use different forms, so this also shows that digests are compared across forms.
// Repeating the same digest is not a conflict, as the "repetida igual" case above shows.
TEST(SumasComprobacion, DosDigestosDistintosParaLaImagenFallan) {
  const auto leida =
      suma_para(kHex + "  imagen.iso\nSHA256 (imagen.iso) = " + kOtro + "\n", "imagen.iso", false);
  ASSERT_FALSE(leida);
  EXPECT_EQ(leida.error(), "da dos SHA-256 distintos para la imagen");
}

TEST(SumasComprobacion, NombresYOrdenDeLosCandidatos) {
  const std::vector<std::string> carpeta = {"leeme.txt",       "Fedora-38-CHECKSUM", "SHA256SUMS",
                                            "imagen.iso",      "sha256sum.txt",      "imagen.iso.sha256sum",
                                            "SHA256SUMS.txt",  "imagen.iso.sha256",  "A-CHECKSUM",
                                            "otra.iso.sha256", "SHA256SUMS.gpg"};
  // The folder is listed out of order on purpose. Files named after the image come first, then the
  // SHA256SUMS and sha256sum.txt names, then those ending in -CHECKSUM sorted by name, so A-
  // precedes Fedora- although it is listed later. Another image's .sha256 and the .gpg signature
  // are left out.
  EXPECT_EQ(
      candidatos_de_sumas(carpeta, "imagen.iso"),
      (std::vector<std::string>{"imagen.iso.sha256", "imagen.iso.sha256sum", "SHA256SUMS", "SHA256SUMS.txt",
                                "sha256sum.txt", "A-CHECKSUM", "Fedora-38-CHECKSUM"}));
  // The lowercase "sha256sums" shows that the general names are matched with their exact case.
  EXPECT_TRUE(candidatos_de_sumas({"imagen.iso", "leeme.txt", "sha256sums"}, "imagen.iso").empty());
  // The image itself is never its own checksum file.
  EXPECT_TRUE(candidatos_de_sumas({"SHA256SUMS"}, "SHA256SUMS").empty());
  EXPECT_TRUE(es_nombre_de_sumas("imagen.iso.sha256", "imagen.iso"));
  EXPECT_FALSE(es_nombre_de_sumas("otra.iso.sha256", "imagen.iso"));
}

TEST(SumasComprobacion, FirmaSeparadaEnOrden) {
  // The .asc file is listed before the .sig one, yet .sig wins: the preference goes by extension,
  // not by position in the folder.
  EXPECT_EQ(firma_separada_de({"SHA256SUMS", "SHA256SUMS.asc", "SHA256SUMS.sig"}, "SHA256SUMS"),
            "SHA256SUMS.sig");
  EXPECT_EQ(firma_separada_de({"SHA256SUMS.sign"}, "SHA256SUMS"), "SHA256SUMS.sign");
  EXPECT_EQ(firma_separada_de({"SHA256SUMS.gpg", "SHA256SUMS.asc"}, "SHA256SUMS"), "SHA256SUMS.gpg");
  EXPECT_EQ(firma_separada_de({"SHA256SUMS", "OTRO.gpg"}, "SHA256SUMS"), std::nullopt);
}

TEST(SumasComprobacion, TextoFirmadoEnLinea) {
  // The kOtro line after the signature names the same image with another digest. If it leaked into
  // the content, the later lookup would fail with a conflict instead of giving kHex. The line
  // starting with "- -----" checks that an escaped dash line does not end the signed part.
  const std::string firmado = "texto antes\n-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + kHex +
                              "  imagen.iso\n- -----no es el final\n-----BEGIN PGP SIGNATURE-----\n\nabc\n"
                              "-----END PGP SIGNATURE-----\n" +
                              kOtro + "  imagen.iso\n";
  const auto leido = leer_texto_sumas(firmado);
  ASSERT_TRUE(leido) << leido.error();
  EXPECT_TRUE(leido->firmado_en_linea);
  // Only the signed part, dash-escaping undone: lines added around it do not count.
  EXPECT_EQ(leido->contenido, kHex + "  imagen.iso\n-----no es el final\n");
  EXPECT_EQ(*suma_para(leido->contenido, "imagen.iso", false), kHex);

  // Unsigned text passes through whole except for the UTF-8 byte order mark, which would otherwise
  // stand before the first hex digit and spoil that line.
  const auto plano = leer_texto_sumas("\xEF\xBB\xBF" + kHex + "  imagen.iso\n");
  ASSERT_TRUE(plano);
  EXPECT_FALSE(plano->firmado_en_linea);
  EXPECT_EQ(plano->contenido, kHex + "  imagen.iso\n");

  // The first text ends within the headers, and the second has its signed lines but no signature
  // block. The explicit std::string gives both elements the same type, which the braced list needs
  // for its type to be deduced.
  for (const std::string& roto :
       {std::string("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n"),
        "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + kHex + "  imagen.iso\n"}) {
    const auto r = leer_texto_sumas(roto);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "la firma en línea está incompleta");
  }
}

}  // namespace
}  // namespace vorlane
