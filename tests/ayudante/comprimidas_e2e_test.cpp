// The built program as the helper, writing compressed images (from a file and from the local HTTPS
// server) onto a loop device that a stand-in lsblk offers as a USB pendrive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "apoyo/bucle.h"
#include "apoyo/comprimidas.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"
#include "plataforma/proceso.h"
#include "servicios/pedido.h"

namespace vorlane {
namespace {

using ::testing::StartsWith;

// 16 MiB, or 16777216 bytes: a whole number of 512-byte sectors. The tests build an image that is
// too large as kDisco + 512, so it misses by a single sector.
constexpr std::uint64_t kDisco = 16 << 20;
// 5243003 bytes, on purpose not a multiple of 512: the last sector holds 123 image bytes and 389
// of padding. The literal 123 is repeated in esperar_imagen_escrita(), so both must change
// together.
constexpr std::uint64_t kImagen = (5 << 20) + 123;
// Neither zero nor a likely run of image data, so bytes left alone can be told from padding and
// from erased areas.
constexpr char kPrevio = '\xEE';
const char kXzDemasiadaMemoria[] =
    "La imagen .xz necesita más de 256 MiB de memoria para descomprimirse. Descomprímela antes y elige el "
    "archivo sin comprimir.";

// One JSON object per line; an empty file gives an empty vector. A half-written line would make
// the parse throw, so this is called once the helper has ended.
std::vector<nlohmann::json> registros(const std::filesystem::path& ruta) {
  std::vector<nlohmann::json> v;
  std::istringstream s(prueba::leer_archivo(ruta));
  for (std::string l; std::getline(s, l);) v.push_back(nlohmann::json::parse(l));
  return v;
}

// The last count record of a run.
// The last count record of the write stage `etapa` (the read-back's own counts follow it).
nlohmann::json ultimo_avance(const std::vector<nlohmann::json>& r, const std::string& etapa) {
  // Walking from the end makes the first match the latest one. "hecho" is looked for first because
  // records without counts share the list. With no match the result is a null JSON value, which
  // equals no expected object, so the caller's comparison fails.
  for (auto it = r.rbegin(); it != r.rend(); ++it) {
    if (it->contains("hecho") && (*it)["etapa"] == etapa) return *it;
  }
  return {};
}

// Each correr() replaces the device and empties the progress file, then leaves both in place, so
// the checks after it read the state of that run alone. A test can therefore loop over many images
// without one case's bytes passing for another's.
class ComprimidasSobreDisco : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() also keeps the test body from running, so no test reaches bucle_ while it
    // is empty.
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
    prueba::escribir_archivo(ruta_imagen_, imagen_);
  }

  // One helper run on a fresh device; its exit code.
  int correr(const std::string& origen, std::vector<std::string> extra = {}) {
    bucle_.reset();
    bucle_.emplace(carpeta_ / "pendrive.img", kDisco, kPrevio);
    prueba::lsblk_que_lista(sustitutos_, bucle_->nombre(), kDisco);
    prueba::escribir_archivo(progreso_, "");
    std::vector<std::string> linea{"--ayudante", "--modo",         "copia",      "--origen",        origen,
                                   "--disco",    bucle_->nombre(), "--progreso", progreso_.string()};
    linea.insert(linea.end(), extra.begin(), extra.end());
    auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, linea);
    // An EXPECT, since the ASSERT macros cannot be used in a function that returns a value. The -1
    // below matches neither 0 nor 1, so the caller's check of the exit code fails as well.
    EXPECT_TRUE(salida.has_value()) << salida.error();
    return salida ? salida->codigo : -1;
  }
  void esperar_imagen_escrita() {
    const std::string disco = bucle_->contenido();
    // Compared as a bool so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(disco.compare(0, imagen_.size(), imagen_) == 0);
    // The image ends at 5243003 and its last sector at 5243392; the 389 bytes between them must be
    // zeros, not the old fill.
    EXPECT_TRUE(disco.substr(imagen_.size(), 512 - 123) == std::string(512 - 123, '\0'));
    // Past the last sector the device keeps what it had (the erase may clear the disk's last MiB).
    EXPECT_TRUE(disco.substr(imagen_.size() + 512 - 123, 4096) == std::string(4096, kPrevio));
  }
  // Compares the whole device, so an erase with no write after it would show too.
  bool disco_intacto() { return bucle_->contenido() == std::string(kDisco, kPrevio); }

  prueba::CarpetaTemporal carpeta_;
  prueba::Sustitutos sustitutos_;
  std::optional<prueba::DispositivoBucle> bucle_;
  std::string imagen_ = prueba::imagen_de(kImagen);
  // Built from carpeta_, as progreso_ is, so both must stay declared after it.
  std::filesystem::path ruta_imagen_ = carpeta_ / "imagen.iso";
  std::filesystem::path progreso_ = carpeta_ / "progreso.jsonl";
};

TEST_F(ComprimidasSobreDisco, CadaFormatoDesdeUnArchivoQuedaByteAByte) {
  for (const auto& formato : prueba::formatos_comprimidos()) {
    SCOPED_TRACE(formato.nombre);
    const auto comprimida = prueba::comprimir(ruta_imagen_, formato);
    EXPECT_EQ(correr(comprimida.string()), 0);
    esperar_imagen_escrita();
    const auto r = registros(progreso_);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r.front(), (nlohmann::json{{"etapa", "preparando"}, {"texto", "Preparando el pendrive…"}}));
    EXPECT_EQ(r.back(), (nlohmann::json{{"etapa", "listo"}, {"texto", ""}}));
    // The image size from the metadata, or else the compressed bytes against the file's length.
    const std::uint64_t total = formato.tamano_conocido ? kImagen : std::filesystem::file_size(comprimida);
    EXPECT_EQ(ultimo_avance(r, "escribiendo"),
              (nlohmann::json{{"etapa", "escribiendo"}, {"hecho", total}, {"total", total}}));
    // What is read back is the decoded image.
    EXPECT_EQ(ultimo_avance(r, "verificando"),
              (nlohmann::json{{"etapa", "verificando"}, {"hecho", kImagen}, {"total", kImagen}}));
  }
}

TEST_F(ComprimidasSobreDisco, LoQueSeSabeAntesDeBorrarDejaElDiscoIntacto) {
  prueba::escribir_archivo(carpeta_ / "leeme.txt", "hola\n");
  // Zipping from inside the folder stores bare file names. The folder travels as $1, which spares
  // quoting it within the script.
  prueba::ejecutar_o_lanzar(
      "sh", {"-c", "cd \"$1\" && zip -q dos.zip imagen.iso leeme.txt && zip -q texto.zip leeme.txt", "sh",
             carpeta_.ruta().string()});
  const auto grande = carpeta_ / "grande.iso";
  prueba::escribir_archivo(grande, std::string(kDisco + 512, '\x01'));
  // The formats are picked by position here and in the tests below, so reordering
  // formatos_comprimidos() would change what they cover.
  const auto grande_xz = prueba::comprimir(grande, prueba::formatos_comprimidos().front());
  const auto grande_zstd = prueba::comprimir(grande, prueba::formatos_comprimidos()[4]);
  const auto enorme = carpeta_ / "enorme.iso.xz";
  prueba::escribir_archivo(enorme, prueba::con_diccionario_enorme(prueba::leer_archivo(
                                       prueba::comprimir(ruta_imagen_, prueba::formatos_comprimidos()[1]))));
  struct Caso {
    std::filesystem::path origen;
    std::string texto;
  };
  const Caso casos[] = {
      {carpeta_ / "dos.zip", "El .zip tiene más de un archivo: debe contener solo la imagen (.iso o .img)."},
      {carpeta_ / "texto.zip", "El .zip no contiene una imagen (.iso o .img)."},
      {grande_xz, kPendriveMasChico},
      {grande_zstd, kPendriveMasChico},
      // A valid .xz whose dictionary would take 4 GiB of memory to decode.
      {enorme, kXzDemasiadaMemoria},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.origen.filename().string());
    EXPECT_EQ(correr(caso.origen.string()), 1);
    EXPECT_TRUE(disco_intacto());
    // The whole list is compared: the error is the only record, with no "preparando" before it.
    EXPECT_EQ(registros(progreso_),
              (std::vector<nlohmann::json>{{{"etapa", "error"}, {"texto", caso.texto}}}));
  }
}

// The disk's contents are not checked here, because writing has already begun when these failures
// appear.
TEST_F(ComprimidasSobreDisco, LoQueSoloSeVeAlEscribirTerminaEnError) {
  const auto grande = carpeta_ / "grande.iso";
  prueba::escribir_archivo(grande, std::string(kDisco + 512, '\x01'));
  const auto grande_gz = prueba::comprimir(grande, prueba::formatos_comprimidos()[2]);
  const std::string xz =
      prueba::leer_archivo(prueba::comprimir(ruta_imagen_, prueba::formatos_comprimidos().front()));
  const auto cortada = carpeta_ / "cortada.iso.xz";
  // Keeps the first two thirds: the start still reads as .xz, but the index and footer, which the
  // format puts at the end, are gone.
  prueba::escribir_archivo(cortada, xz.substr(0, xz.size() * 2 / 3));
  const auto danada = carpeta_ / "danada.iso.xz";
  std::string cambiada = xz;
  // Inverting the bits changes each of the 32 bytes for certain, while the length and both ends of
  // the file stay the same. The file must have at least 64 bytes for the range to fit.
  for (std::size_t i = xz.size() / 2; i < xz.size() / 2 + 32; ++i)
    cambiada[i] = static_cast<char>(~cambiada[i]);
  prueba::escribir_archivo(danada, cambiada);
  struct Caso {
    std::filesystem::path origen;
    std::string texto;  // the start of the final text
  };
  const Caso casos[] = {
      // No size in a gzip file: the pendrive fills up first.
      {grande_gz, kPendriveMasChico},
      {cortada, "La imagen comprimida está dañada o incompleta ("},
      {danada, "La imagen comprimida está dañada o incompleta ("},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.origen.filename().string());
    EXPECT_EQ(correr(caso.origen.string()), 1);
    const auto r = registros(progreso_);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back()["etapa"], "error");
    // Only the start is compared, since the damage texts go on with a detail after the
    // parenthesis.
    EXPECT_THAT(r.back()["texto"].get<std::string>(), StartsWith(caso.texto));
  }
}

TEST_F(ComprimidasSobreDisco, DesdeLaWebConElDigestoDeLoDescargado) {
  prueba::ServidorHttps servidor;
  prueba::VariableEntorno ca("SSL_CERT_FILE", servidor.ca().string());
  prueba::VariableEntorno directo("NO_PROXY", "127.0.0.1");
  const auto& formatos = prueba::formatos_comprimidos();
  const std::string xz = prueba::leer_archivo(prueba::comprimir(ruta_imagen_, formatos[0]));
  const std::string zstd = prueba::leer_archivo(prueba::comprimir(ruta_imagen_, formatos[4]));
  const std::string gz = prueba::leer_archivo(prueba::comprimir(ruta_imagen_, formatos[2]));
  const std::string zip = prueba::leer_archivo(prueba::comprimir(ruta_imagen_, formatos[6]));
  const std::string marcos = prueba::leer_archivo(prueba::comprimir(ruta_imagen_, formatos[8]));
  const auto grande = carpeta_ / "grande.iso";
  prueba::escribir_archivo(grande, std::string(kDisco + 512, '\x01'));
  const std::string grande_zstd = prueba::leer_archivo(prueba::comprimir(grande, formatos[4]));
  servidor.poner("imagen.iso.xz", xz);
  servidor.poner("imagen.iso.zst", zstd);
  servidor.poner("imagen.iso.gz", gz);
  servidor.poner("imagen.zip", zip);
  servidor.poner("marcos.iso.zst", marcos);
  servidor.poner("grande.iso.zst", grande_zstd);
  const std::string enorme =
      prueba::con_diccionario_enorme(prueba::leer_archivo(prueba::comprimir(ruta_imagen_, formatos[1])));
  servidor.poner("enorme.iso.xz", enorme);

  struct Caso {
    std::string ruta;
    std::string sha256;
    std::string final_;   // "" for listo; else the start of the error text
    // Counted in compressed bytes as served, except for the .zip, which counts image bytes up to
    // 5243003.
    std::uint64_t total;  // of the last count record when written whole
    bool intacto;
  };
  // A wrong digest does not leave the disk intact: it can be judged only after the last byte has
  // arrived, when the image is already being written. The cases marked intact fail on what the
  // start of the file tells.
  const Caso casos[] = {
      {"/f/imagen.iso.xz", prueba::sha256_de(xz), "", xz.size(), false},
      // A zstd frame's size says where the image begins, not where it ends: more frames may follow.
      {"/f/imagen.iso.zst", prueba::sha256_de(zstd), "", zstd.size(), false},
      {"/f/marcos.iso.zst", prueba::sha256_de(marcos), "", marcos.size(), false},
      {"/f/imagen.iso.gz", prueba::sha256_de(gz), "", gz.size(), false},
      {"/f/imagen.zip", prueba::sha256_de(zip), "", kImagen, false},
      // The digest is of the file as served, not of the image inside.
      {"/f/imagen.iso.xz", prueba::sha256_de(imagen_), "Lo descargado no coincide con el original", 0, false},
      {"/f/imagen.iso.xz?rango=ignorar&cortes=1&cortar=" + std::to_string(xz.size() / 2),
       prueba::sha256_de(xz), "Se cortó la lectura: ", 0, false},
      {"/f/grande.iso.zst", prueba::sha256_de(grande_zstd), kPendriveMasChico, 0, true},
      {"/f/enorme.iso.xz", prueba::sha256_de(enorme), kXzDemasiadaMemoria, 0, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.ruta);
    const int codigo = correr(servidor.url(caso.ruta), {"--sha256", caso.sha256});
    const auto r = registros(progreso_);
    ASSERT_FALSE(r.empty());
    // Holds for the refused images too: unlike a local file, a download has to connect before its
    // contents can be judged.
    EXPECT_EQ(r.front(), (nlohmann::json{{"etapa", "preparando"}, {"texto", "Conectando con el servidor…"}}));
    if (caso.final_.empty()) {
      EXPECT_EQ(codigo, 0);
      EXPECT_EQ(r.back(), (nlohmann::json{{"etapa", "listo"}, {"texto", ""}}));
      esperar_imagen_escrita();
      EXPECT_EQ(
          ultimo_avance(r, "descargando-grabando"),
          (nlohmann::json{{"etapa", "descargando-grabando"}, {"hecho", caso.total}, {"total", caso.total}}));
    } else {
      EXPECT_EQ(codigo, 1);
      EXPECT_EQ(r.back()["etapa"], "error");
      EXPECT_THAT(r.back()["texto"].get<std::string>(), StartsWith(caso.final_));
      // False makes no claim about the disk; it only leaves this check out.
      if (caso.intacto) {
        EXPECT_TRUE(disco_intacto());
      }
    }
  }
}

}  // namespace
}  // namespace vorlane
