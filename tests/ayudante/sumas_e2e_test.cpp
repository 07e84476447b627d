// The built program as the helper, writing a local image that has a checksum file beside it onto a
// loop device that a stand-in lsblk offers as a USB pendrive: the image is checked as it is written,
// and a checksum file that cannot be trusted stops the run before the erase.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "apoyo/bucle.h"
#include "apoyo/clave_prueba.h"
#include "apoyo/comprimidas.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/sustitutos.h"
#include "plataforma/proceso.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

using json = nlohmann::json;

constexpr std::uint64_t kDisco = 16 << 20;
// 3145805 bytes: the 77 past the 3 MiB leave the last 512-byte sector partly filled, so the end of
// the image falls off any block boundary.
constexpr std::uint64_t kImagen = (3 << 20) + 77;
// The byte a fresh device is filled with; disco_intacto looks for it over the whole disk to tell
// that nothing was written.
constexpr char kPrevio = '\xEE';
// Used to make the signing key and again in the expected progress texts, so both sides follow a
// change here.
const char kIdentidad[] = "Prueba Vorlane <prueba@vorlane.example>";

// One JSON record per line, in the order written. A malformed line throws and fails the test; an
// empty file gives an empty vector.
std::vector<json> registros(const std::filesystem::path& ruta) {
  std::vector<json> v;
  std::istringstream s(prueba::leer_archivo(ruta));
  for (std::string l; std::getline(s, l);) v.push_back(json::parse(l));
  return v;
}

// The digest as text, ready to go in front of a file name in a checksum file.
std::string sha256_de(const std::string& bytes) {
  plataforma::Sha256 sha;
  sha.actualizar(std::as_bytes(std::span(bytes)));
  return sha.terminar();
}

class SumasSobreDisco : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets a half-prepared
    // folder.
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
    std::filesystem::create_directory(carpeta_ / "imagenes");
    prueba::escribir_archivo(ruta_imagen_, imagen_);
  }

  // One helper run on a fresh device; its exit code.
  int correr(const std::filesystem::path& origen) {
    // Each run gets a new device full of kPrevio, so what an earlier run wrote cannot make
    // imagen_escrita pass.
    bucle_.reset();
    bucle_.emplace(carpeta_ / "pendrive.img", kDisco, kPrevio);
    prueba::lsblk_que_lista(sustitutos_, bucle_->nombre(), kDisco);
    // Emptied before each run, so registros returns the records of the last run alone; it must
    // also exist before its owner can be changed.
    prueba::escribir_archivo(progreso_, "");
    // Run for a user, the helper writes progress only into that user's own file.
    if (usuario_) {
      // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
      // in a function returning int.
      EXPECT_EQ(::chown(progreso_.c_str(), *usuario_, *usuario_), 0);
    }
    const std::vector<std::string> linea{"--ayudante",     "--modo",        "copia",
                                         "--origen",       origen.string(), "--disco",
                                         bucle_->nombre(), "--progreso",    progreso_.string()};
    auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, linea);
    EXPECT_TRUE(salida.has_value()) << salida.error();
    // -1 when the program could not be launched, which matches neither of the exit codes the tests
    // expect, 0 and 1.
    return salida ? salida->codigo : -1;
  }
  // Compares just the first imagen_.size() bytes; what the rest of the disk holds is not looked
  // at.
  bool imagen_escrita() { return bucle_->contenido().compare(0, imagen_.size(), imagen_) == 0; }
  bool disco_intacto() { return bucle_->contenido() == std::string(kDisco, kPrevio); }
  std::filesystem::path en_carpeta(const std::string& nombre) const { return carpeta_ / "imagenes" / nombre; }
  // Removes what the previous case left beside the image, so that each case has its own checksum
  // file and no other. The image stays, since SetUp writes it once per test.
  void limpiar_carpeta() {
    for (const auto& e : std::filesystem::directory_iterator(carpeta_ / "imagenes"))
      if (e.path() != ruta_imagen_) std::filesystem::remove(e.path());
  }

  // Makes correr hand over the progress file, but does not set PKEXEC_UID: a test must set both,
  // to the same id.
  std::optional<unsigned> usuario_;  // the user PKEXEC_UID names, if any
  prueba::CarpetaTemporal carpeta_;
  prueba::Sustitutos sustitutos_;
  std::optional<prueba::DispositivoBucle> bucle_;
  std::string imagen_ = prueba::imagen_de(kImagen);
  // Built from carpeta_, as progreso_ is, so carpeta_ has to be declared before them: members are
  // initialised in declaration order.
  std::filesystem::path ruta_imagen_ = carpeta_ / "imagenes" / "imagen.iso";
  // Kept outside "imagenes", where limpiar_carpeta would delete it.
  std::filesystem::path progreso_ = carpeta_ / "progreso.jsonl";
};

TEST_F(SumasSobreDisco, LaImagenSeComparaConElArchivoDeSumas) {
  const std::string bueno = sha256_de(imagen_);
  // 64 hexadecimal digits, so a well-formed digest that simply is not the image's: the run fails
  // on the comparison, not on reading the file.
  const std::string malo = std::string(63, '0') + "1";
  struct Caso {
    const char* archivo;
    std::string contenido;
    bool coincide;
  };
  // The layouts differ as well as the names: two spaces, a space and an asterisk, the "SHA256
  // (name) = digest" form after a comment line, and a digest alone with no file name.
  const Caso casos[] = {
      {"SHA256SUMS", bueno + "  imagen.iso\n", true},
      {"imagen.iso.sha256", bueno + " *imagen.iso\n", true},
      {"Prueba-1.0-x86_64-CHECKSUM", "# Prueba\nSHA256 (imagen.iso) = " + bueno + "\n", true},
      {"sha256sum.txt", malo + "  imagen.iso\n", false},
      {"imagen.iso.sha256sum", malo + "\n", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    limpiar_carpeta();
    prueba::escribir_archivo(en_carpeta(c.archivo), c.contenido);
    EXPECT_EQ(correr(ruta_imagen_), c.coincide ? 0 : 1);
    // Written either way: the digest is known only once the whole image has been read.
    EXPECT_TRUE(imagen_escrita());
    const auto r = registros(progreso_);
    // With four records the first two and the last two checked below are different ones; fewer
    // would make the indexes overlap.
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], (json{{"etapa", "comprobando"},
                          {"texto", "La imagen se comprobará con " + std::string(c.archivo) + "."}}));
    EXPECT_EQ(r[1], (json{{"etapa", "preparando"}, {"texto", "Preparando el pendrive…"}}));
    if (c.coincide) {
      EXPECT_EQ(r[r.size() - 2], (json{{"etapa", "comprobada"},
                                       {"texto", "Imagen comprobada con " + std::string(c.archivo) + " ✓"}}));
      EXPECT_EQ(r.back(), (json{{"etapa", "listo"}, {"texto", ""}}));
    } else {
      EXPECT_EQ(r.back(), (json{{"etapa", "error"},
                                {"texto", "La imagen no coincide con " + std::string(c.archivo) +
                                              ": está dañada o no es la original. Vuelve a descargarla."}}));
      // The mismatch comes after the whole image was written, so no record along the way may have
      // announced success.
      for (const auto& registro : r) EXPECT_NE(registro["etapa"], "listo");
    }
  }
}

TEST_F(SumasSobreDisco, UnaImagenComprimidaSeComparaPorSusBytesComprimidos) {
  for (const auto& formato : prueba::formatos_comprimidos()) {
    SCOPED_TRACE(formato.nombre);
    limpiar_carpeta();
    const auto comprimida = prueba::comprimir(ruta_imagen_, formato);
    const auto nombre = comprimida.filename().string();
    std::filesystem::rename(comprimida, en_carpeta(nombre));
    // The digest is taken from the compressed file, while imagen_escrita compares the disk with
    // the uncompressed image: a digest of the wrong one of the two would fail the run.
    prueba::escribir_archivo(en_carpeta("SHA256SUMS"),
                             sha256_de(prueba::leer_archivo(en_carpeta(nombre))) + "  " + nombre + "\n");
    EXPECT_EQ(correr(en_carpeta(nombre)), 0);
    EXPECT_TRUE(imagen_escrita());
    const auto r = registros(progreso_);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[r.size() - 2],
              (json{{"etapa", "comprobada"}, {"texto", "Imagen comprobada con SHA256SUMS ✓"}}));
  }
}

TEST_F(SumasSobreDisco, UnaFirmaMalaParaAntesDeBorrar) {
  const prueba::ClavePrueba clave(kIdentidad);
  // Declared after clave and so destroyed before it: the variable does not outlive the key whose
  // rings it names.
  const prueba::VariableEntorno claves("VORLANE_CLAVES", clave.anillos().string());
  const auto sumas = en_carpeta("SHA256SUMS");
  prueba::escribir_archivo(sumas, sha256_de(imagen_) + "  imagen.iso\n");
  // Signs the file as it stands now, so it has to come after the checksum file is written.
  clave.firmar_separada(sumas, en_carpeta("SHA256SUMS.gpg"));

  // This run shows that the key and the signature are accepted, which leaves the changed contents
  // as the cause of the failure below.
  EXPECT_EQ(correr(ruta_imagen_), 0);
  auto r = registros(progreso_);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front(), (json{{"etapa", "comprobando"},
                             {"texto", "La imagen se comprobará con SHA256SUMS (firmada por " +
                                           std::string(kIdentidad) + ")."}}));

  // The same file with one digit changed after it was signed.
  prueba::escribir_archivo(sumas, std::string(64, '0') + "  imagen.iso\n");
  EXPECT_EQ(correr(ruta_imagen_), 1);
  EXPECT_TRUE(disco_intacto());
  r = registros(progreso_);
  // The error is the sole record: the run stopped before even announcing "preparando".
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["etapa"], "error");
  const std::string texto = r[0]["texto"];
  // Only the start and the end are compared; the reason given in parentheses is left open.
  EXPECT_TRUE(texto.starts_with("No se puede confiar en SHA256SUMS: su firma no es válida (")) << texto;
  EXPECT_TRUE(texto.ends_with("No se tocó nada.")) << texto;
}

// Run for an unprivileged user, the helper reads beside the image only what that user may read: a
// checksum file or a folder the user cannot read is as if there were no checksum file, and a signature
// the user cannot read stops the run before the erase.
TEST_F(SumasSobreDisco, ParaUnUsuarioSoloLasSumasQueEseUsuarioPuedeLeer) {
  constexpr unsigned kNadie = 65534;
  using std::filesystem::perms;
  // Sets the same id as owner and group. The ASSERT inside returns from the lambda alone, so a
  // failed chown marks the test as failed but does not end it.
  const auto dar = [](const std::filesystem::path& ruta, unsigned dueno, perms permisos) {
    ASSERT_EQ(::chown(ruta.c_str(), dueno, dueno), 0) << ruta;
    std::filesystem::permissions(ruta, permisos);
  };
  const auto rx =
      perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  // Mode 0711: others can open a file in the folder by its name, so the image is still reachable,
  // but cannot list what lies beside it.
  const auto solo_paso = perms::owner_all | perms::group_exec | perms::others_exec;
  const auto legible = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  const auto de_root = perms::owner_read | perms::owner_write;
  // The user must be able to pass through the temporary folder to reach both the image and the
  // progress file.
  dar(carpeta_.ruta(), kNadie, rx);
  dar(ruta_imagen_, 0, legible);
  usuario_ = kNadie;
  const prueba::VariableEntorno pkexec("PKEXEC_UID", std::to_string(kNadie));
  const prueba::ClavePrueba clave(kIdentidad);
  const prueba::VariableEntorno claves("VORLANE_CLAVES", clave.anillos().string());

  // The first record of a run that uses no checksum file: "comprobando" is missing and the run
  // starts at the preparation.
  const json kPreparando{{"etapa", "preparando"}, {"texto", "Preparando el pendrive…"}};
  struct Caso {
    const char* nombre;
    perms carpeta;  // the images' folder, root's own
    perms sumas;    // SHA256SUMS, root's own
    perms firma;    // SHA256SUMS.gpg, root's own
    int codigo;
    json primero;  // the first record
  };
  // Unreadable sums or an unlistable folder still end in 0, without a check; readable sums with an
  // unreadable signature end in 1.
  const Caso casos[] = {
      {"todo legible", rx, legible, legible, 0,
       json{{"etapa", "comprobando"},
            {"texto",
             "La imagen se comprobará con SHA256SUMS (firmada por " + std::string(kIdentidad) + ")."}}},
      {"un archivo de sumas que solo root lee", rx, de_root, legible, 0, kPreparando},
      {"una carpeta que el usuario no puede listar", solo_paso, legible, legible, 0, kPreparando},
      {"una firma que solo root lee", rx, legible, de_root, 1,
       json{{"etapa", "error"},
            {"texto",
             "No se puede confiar en SHA256SUMS: no se puede leer su firma SHA256SUMS.gpg. No se "
             "tocó nada."}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    limpiar_carpeta();
    prueba::escribir_archivo(en_carpeta("SHA256SUMS"), sha256_de(imagen_) + "  imagen.iso\n");
    clave.firmar_separada(en_carpeta("SHA256SUMS"), en_carpeta("SHA256SUMS.gpg"));
    // Permissions are closed after both files are written and signed, and set again in each case,
    // the folder's included, so none carries over from the case before.
    dar(en_carpeta("SHA256SUMS"), 0, c.sumas);
    dar(en_carpeta("SHA256SUMS.gpg"), 0, c.firma);
    dar(carpeta_ / "imagenes", 0, c.carpeta);

    EXPECT_EQ(correr(ruta_imagen_), c.codigo);
    const auto r = registros(progreso_);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front(), c.primero);
    if (c.codigo != 0) {
      EXPECT_EQ(r.size(), 1u);
      EXPECT_TRUE(disco_intacto());
      continue;
    }
    EXPECT_TRUE(imagen_escrita());
    EXPECT_EQ(r.back(), (json{{"etapa", "listo"}, {"texto", ""}}));
    // Whether the file was used shows in the records: unread, it is never named.
    const bool usada = c.primero["etapa"] == "comprobando";
    // Looks through every record, not just the first, so a late mention of the file is caught too;
    // a record without "texto" counts as empty.
    bool nombrada = false;
    for (const auto& registro : r)
      nombrada = nombrada || registro.value("texto", "").find("SHA256SUMS") != std::string::npos;
    EXPECT_EQ(nombrada, usada);
    // The record before "listo" tells the two runs apart: "comprobada" when the digest was
    // compared, "verificando" when there was none to compare.
    EXPECT_EQ(r[r.size() - 2]["etapa"], usada ? "comprobada" : "verificando");
  }
}

}  // namespace
}  // namespace vorlane
