// The checksum file beside an image, found in a real folder and its signature checked with GPGME against
// a throwaway key that the test makes and trusts.
#include "servicios/suma_de_imagen.h"

#include <gtest/gtest.h>

#include "apoyo/clave_prueba.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/sustitutos.h"
#include "nucleo/sumas_comprobacion.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

const char kIdentidad[] = "Prueba Vorlane <prueba@vorlane.example>";

// Hashes the whole string in one update. The result is used as the digest text of a checksum line,
// 64 characters long, so it can be written to a file and compared as it is.
std::string sha256_de(const std::string& bytes) {
  plataforma::Sha256 sha;
  sha.actualizar(std::as_bytes(std::span(bytes)));
  return sha.terminar();
}

// Each test gets its own temporary folder holding imagenes/imagen.iso and its digest, while the
// signing key is shared by the suite. A test writes the checksum files it needs into that folder,
// signs them if it wants to, and then calls buscar.
class SumaDeImagenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { clave_ = new prueba::ClavePrueba(kIdentidad); }
  static void TearDownTestSuite() {
    delete clave_;
    clave_ = nullptr;
  }
  void SetUp() override {
    // The folder has to exist before the image is written into it, since imagen_ points inside it.
    std::filesystem::create_directory(carpeta_ / "imagenes");
    prueba::escribir_archivo(imagen_, prueba::imagen_de(100000));
    // The digest comes from a second call with the same size, so imagen_de must give the same
    // bytes each time for this to match the file.
    digest_ = sha256_de(prueba::imagen_de(100000));
  }
  std::filesystem::path en_carpeta(const std::string& nombre) const { return carpeta_ / "imagenes" / nombre; }
  // Writes two lines, a digest of 64 zeros for otra.iso and then the real one for imagen.iso. The
  // order matters: a lookup that took the first line without reading the name would return the
  // zeros and fail the digest check.
  void escribir_sumas(const std::string& nombre = "SHA256SUMS") const {
    prueba::escribir_archivo(en_carpeta(nombre),
                             std::string(64, '0') + "  otra.iso\n" + digest_ + "  imagen.iso\n");
  }
  // With confiar false the list of keyrings is empty, so a signature has no key to be checked
  // against. The result has three outcomes: an error, success without a value when no file covers
  // the image, and success with the sum found.
  Resultado<std::optional<SumaDeImagen>> buscar(bool confiar = true) const {
    return buscar_suma_de_imagen(
        imagen_, confiar ? std::vector{clave_->anillos()} : std::vector<std::filesystem::path>{});
  }

  // Owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite, and null outside
  // that span.
  static prueba::ClavePrueba* clave_;
  // Must stay declared before imagen_, whose initialiser reads it; members are built in the order
  // of declaration.
  prueba::CarpetaTemporal carpeta_;
  std::filesystem::path imagen_ = carpeta_ / "imagenes" / "imagen.iso";
  std::string digest_;
};
prueba::ClavePrueba* SumaDeImagenTest::clave_ = nullptr;

TEST_F(SumaDeImagenTest, SinArchivoDeSumasNoHayNada) {
  prueba::escribir_archivo(en_carpeta("leeme.txt"), "hola\n");
  // A checksum file is present but lists only another image. That counts as finding nothing, not
  // as an error, so the result holds an empty optional.
  prueba::escribir_archivo(en_carpeta("SHA256SUMS"), std::string(64, '0') + "  otra.iso\n");
  const auto suma = buscar();
  ASSERT_TRUE(suma) << suma.error();
  EXPECT_FALSE(suma->has_value());
}

TEST_F(SumaDeImagenTest, CadaFormaDeFirmar) {
  const auto sumas = en_carpeta("SHA256SUMS");
  const std::string firmada_por = " (firmada por " + std::string(kIdentidad) + ").";
  struct Caso {
    const char* que;
    // Runs after the plain checksum file has been written, so each case only adds its signature or
    // replaces the file with a signed one.
    std::function<void()> preparar;
    bool confiar;
    std::string texto;
  };
  const Caso casos[] = {
      {"sin firma", [] {}, true, "La imagen se comprobará con SHA256SUMS."},
      {".gpg", [&] { clave_->firmar_separada(sumas, en_carpeta("SHA256SUMS.gpg")); }, true,
       "La imagen se comprobará con SHA256SUMS" + firmada_por},
      {".sig", [&] { clave_->firmar_separada(sumas, en_carpeta("SHA256SUMS.sig")); }, true,
       "La imagen se comprobará con SHA256SUMS" + firmada_por},
      {".sign", [&] { clave_->firmar_separada(sumas, en_carpeta("SHA256SUMS.sign")); }, true,
       "La imagen se comprobará con SHA256SUMS" + firmada_por},
      {".asc", [&] { clave_->firmar_separada(sumas, en_carpeta("SHA256SUMS.asc"), true); }, true,
       "La imagen se comprobará con SHA256SUMS" + firmada_por},
      {"en línea",
       [&] {
         // The signed copy is written to another path and then renamed over the list, so the
         // signer never reads and writes the same file. The copy sits outside imagenes until then.
         clave_->firmar_en_linea(sumas, carpeta_ / "firmado");
         std::filesystem::rename(carpeta_ / "firmado", sumas);
       },
       true, "La imagen se comprobará con SHA256SUMS" + firmada_por},
      {"clave que no está", [&] { clave_->firmar_separada(sumas, en_carpeta("SHA256SUMS.gpg")); }, false,
       "La imagen se comprobará con SHA256SUMS (firma sin comprobar: no hay clave de confianza para ella)."},
      {"en línea, clave que no está",
       [&] {
         clave_->firmar_en_linea(sumas, carpeta_ / "firmado");
         std::filesystem::rename(carpeta_ / "firmado", sumas);
       },
       false,
       "La imagen se comprobará con SHA256SUMS (firma sin comprobar: no hay clave de confianza para ella)."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // Signatures from earlier cases must go. The list has the same content in each case, so a
    // leftover .gpg would still verify and the .sig case could pass without its own signature
    // being read. Removing a file that is not there is no error.
    for (const char* extension : {".gpg", ".sig", ".sign", ".asc"})
      std::filesystem::remove(en_carpeta(std::string("SHA256SUMS") + extension));
    // Also puts the plain list back after a clear-signed case has replaced it.
    escribir_sumas();
    c.preparar();
    const auto suma = buscar(c.confiar);
    ASSERT_TRUE(suma) << suma.error();
    ASSERT_TRUE(suma->has_value());
    EXPECT_EQ((*suma)->archivo, "SHA256SUMS");
    EXPECT_EQ((*suma)->sha256, digest_);
    // The archive name and digest are the same for signed, unsigned and unchecked lists; only this
    // text tells the cases apart.
    EXPECT_EQ(texto_de_suma(**suma), c.texto);
  }
}

TEST_F(SumaDeImagenTest, UnArchivoAlteradoTrasFirmarloNoSeUsa) {
  const auto sumas = en_carpeta("SHA256SUMS");
  // A well-formed digest of the right length that is not the image's, so the altered line still
  // parses and the signature is the only thing that gives it away.
  const std::string malo(64, 'f');
  struct Caso {
    const char* que;
    std::function<void()> alterar;
  };
  const Caso casos[] = {
      {"firma separada",
       [&] {
         // Signing comes before the rewrite; the other way round the signature would match the
         // altered list.
         clave_->firmar_separada(sumas, en_carpeta("SHA256SUMS.gpg"));
         prueba::escribir_archivo(sumas, malo + "  imagen.iso\n");
       }},
      {"en línea",
       [&] {
         clave_->firmar_en_linea(sumas, carpeta_ / "firmado");
         auto texto = prueba::leer_archivo(carpeta_ / "firmado");
         // Swaps the 64 digest characters inside the signed text and leaves the signature block
         // alone. If the digest were not found, replace would throw rather than leave the file
         // unaltered.
         texto.replace(texto.find(digest_), 64, malo);
         prueba::escribir_archivo(sumas, texto);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // Without this the detached signature of the first case would stay beside the clear-signed
    // file of the second.
    std::filesystem::remove(en_carpeta("SHA256SUMS.gpg"));
    escribir_sumas();
    c.alterar();
    const auto suma = buscar();
    ASSERT_FALSE(suma);
    // Only the beginning and the end are compared, because the reason between the brackets is not
    // fixed here.
    EXPECT_TRUE(suma.error().starts_with("No se puede confiar en SHA256SUMS: su firma no es válida ("))
        << suma.error();
    EXPECT_TRUE(suma.error().ends_with("). No se tocó nada.")) << suma.error();
    // Without the key the change cannot be seen, and the text says the signature went unchecked.
    const auto sin_clave = buscar(false);
    ASSERT_TRUE(sin_clave && sin_clave->has_value());
    EXPECT_EQ(texto_de_firma(**sin_clave), "firma sin comprobar: no hay clave de confianza para ella");
  }
}

TEST_F(SumaDeImagenTest, LineasAnadidasFueraDeLaParteFirmadaNoCuentan) {
  // Someone appends their own digest after a clear-signed file that does not list the image.
  prueba::escribir_archivo(en_carpeta("lista"), std::string(64, '0') + "  otra.iso\n");
  clave_->firmar_en_linea(en_carpeta("lista"), en_carpeta("SHA256SUMS"));
  // The added line holds the image's true digest, so counting it would give a value. The signed
  // part itself is unchanged, which is why the result is success without a value and not a
  // signature error.
  prueba::escribir_archivo(en_carpeta("SHA256SUMS"),
                           prueba::leer_archivo(en_carpeta("SHA256SUMS")) + digest_ + "  imagen.iso\n");
  const auto suma = buscar();
  ASSERT_TRUE(suma) << suma.error();
  EXPECT_FALSE(suma->has_value());
}

TEST_F(SumaDeImagenTest, ElArchivoPropioVaPrimeroYLosEnlacesNoSeSiguen) {
  escribir_sumas("SHA256SUMS");
  // This file holds a bare digest with no name after it. Both files give the same digest, so only
  // the name in archivo shows which one was used.
  prueba::escribir_archivo(en_carpeta("imagen.iso.sha256"), digest_ + "\n");
  auto suma = buscar();
  ASSERT_TRUE(suma && suma->has_value());
  EXPECT_EQ((*suma)->archivo, "imagen.iso.sha256");

  // A link in a checksum file's place is passed over, as is a file too large to be one.
  std::filesystem::remove(en_carpeta("imagen.iso.sha256"));
  std::filesystem::rename(en_carpeta("SHA256SUMS"), carpeta_ / "fuera");
  std::filesystem::create_symlink(carpeta_ / "fuera", en_carpeta("SHA256SUMS"));
  // The good line comes first and the filler alone equals the limit, so the file is over it by the
  // length of that line. Reading just the first part would find the digest and fail the test.
  prueba::escribir_archivo(en_carpeta("sha256sum.txt"),
                           digest_ + "  imagen.iso\n" + std::string(kMaximoArchivoSumas, '#'));
  suma = buscar();
  ASSERT_TRUE(suma) << suma.error();
  EXPECT_FALSE(suma->has_value());
}

TEST_F(SumaDeImagenTest, ElAnilloDelUsuarioNoSeTocaYNoQuedaNadaTemporal) {
  escribir_sumas();
  clave_->firmar_separada(en_carpeta("SHA256SUMS"), en_carpeta("SHA256SUMS.gpg"));
  // The folder for temporary files is created so that it can be used, while usuario and casa are
  // left missing: if either exists afterwards, the lookup wrote there.
  std::filesystem::create_directory(carpeta_ / "tmp");
  const prueba::VariableEntorno gnupghome("GNUPGHOME", (carpeta_ / "usuario").string());
  const prueba::VariableEntorno home("HOME", (carpeta_ / "casa").string());
  const prueba::VariableEntorno tmpdir("TMPDIR", (carpeta_ / "tmp").string());
  const auto suma = buscar();
  ASSERT_TRUE(suma && suma->has_value());
  EXPECT_EQ(texto_de_firma(**suma), "firmada por " + std::string(kIdentidad));
  EXPECT_FALSE(std::filesystem::exists(carpeta_ / "usuario"));
  EXPECT_FALSE(std::filesystem::exists(carpeta_ / "casa"));
  EXPECT_TRUE(std::filesystem::is_empty(carpeta_ / "tmp"));
}

TEST(TextosDeSuma, ComprobadaYNoCoincide) {
  EXPECT_EQ(texto_imagen_comprobada("SHA256SUMS"), "Imagen comprobada con SHA256SUMS ✓");
  EXPECT_EQ(
      texto_imagen_no_coincide("imagen.iso.sha256"),
      "La imagen no coincide con imagen.iso.sha256: está dañada o no es la original. Vuelve a descargarla.");
}

}  // namespace
}  // namespace vorlane
