// The installer's files read back and compared with the digests taken while copying, on a plain
// folder standing in for the mounted volume: what a pendrive that loses data can show (a changed byte,
// a missing or shortened file), links put in the way, progress and cancellation.
#include "ayudante/verificacion_archivos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "apoyo/datos_prueba.h"
#include "apoyo/registros.h"
#include "apoyo/sustitutos.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::progreso_sin_espera;
using prueba::registros_de;

// Computes the expected digest from the content in memory, in one piece, so it does not depend on
// how the file is later read.
std::string sha256_de(const std::string& datos) {
  plataforma::Sha256 sha;
  sha.actualizar(std::as_bytes(std::span(datos)));
  return sha.terminar();
}

// The caller passes the path as the message shows it, with backslashes: the entry "boot/bcd" is
// reported as boot\bcd.
std::string no_guardo(const std::string& archivo, const std::string& que) {
  return "El pendrive no guardó bien los archivos: al leerlos de nuevo, " + archivo + " " + que +
         ". Prueba con otro pendrive.";
}

class VerificarArchivos : public ::testing::Test {
 protected:
  // Builds the volume and esperados_ together. The files add up to 9507191 bytes: 70000 of
  // setup.exe, 9437191 of boot/bcd and none of vacio.txt. No file lies under efi/vacia, so only
  // its own entry can reveal that the folder is missing.
  VerificarArchivos() {
    fs::create_directories(volumen_);
    escribir_archivo(ruta_progreso_, "");
    carpeta("boot");
    carpeta("efi/vacia");
    archivo("setup.exe", prueba::imagen_de(70'000, 1));
    archivo("boot/bcd", prueba::imagen_de(9 * 1024 * 1024 + 7, 2));  // more than two reads
    archivo("vacio.txt", "");
  }

  void carpeta(const std::string& relativa) {
    fs::create_directories(volumen_ / relativa);
    // An entry without a size stands for a folder; an empty file has size 0 instead, and a digest
    // like any other file.
    esperados_.push_back({relativa, std::nullopt, {}});
  }
  void archivo(const std::string& relativa, const std::string& contenido) {
    escribir_archivo(volumen_ / relativa, contenido);
    // Size and digest come from the string, not from the file on disk, so damage done to the
    // volume afterwards does not alter what is expected.
    esperados_.push_back({relativa, contenido.size(), sha256_de(contenido)});
  }

  Resultado<void> verificar(const Cancelacion& cancelacion = {}) {
    auto progreso = progreso_sin_espera(ruta_progreso_);
    return verificar_archivos(volumen_, esperados_, progreso, cancelacion);
  }

  std::vector<nlohmann::json> registros() const { return registros_de(ruta_progreso_); }

  // The two paths below are built from temporal_, so it must stay declared before them.
  CarpetaTemporal temporal_;
  fs::path volumen_ = temporal_ / "volumen";
  fs::path ruta_progreso_ = temporal_ / "progreso.jsonl";
  std::vector<ArchivoEsperado> esperados_;
};

TEST_F(VerificarArchivos, LoQueGuardaBienPasaConSusCuentasHastaElTotal) {
  ASSERT_EQ(verificar(), Resultado<void>{});
  const auto lista = registros();
  ASSERT_GT(lista.size(), 2u);  // one record per read, not one at the end
  const std::uint64_t total = 70'000 + 9 * 1024 * 1024 + 7;
  std::uint64_t anterior = 0;
  for (const auto& r : lista) {
    EXPECT_EQ(r["etapa"], "verificando");
    EXPECT_EQ(r["total"].get<std::uint64_t>(), total);
    // The count may repeat but not go back, and it runs on across files instead of starting again
    // with each one.
    EXPECT_GE(r["hecho"].get<std::uint64_t>(), anterior);
    anterior = r["hecho"].get<std::uint64_t>();
  }
  EXPECT_EQ(anterior, total);
  // Only the last record says that everything was read.
  for (std::size_t i = 0; i + 1 < lista.size(); ++i) EXPECT_LT(lista[i]["hecho"].get<std::uint64_t>(), total);
}

TEST_F(VerificarArchivos, LoQueElPendriveNoGuardoBienSeNombra) {
  struct Caso {
    std::string caso;
    std::function<void(const fs::path&)> estropear;
    std::string texto;
  };
  // Same size and seed as the constructor's boot/bcd, so each damaged version starts from the
  // right bytes.
  const std::string bcd = prueba::imagen_de(9 * 1024 * 1024 + 7, 2);
  // A file shorter than expected is reported as "está incompleto", as with 4096 of 9437191 bytes.
  // One with the right length or a longer one, such as 9437192 bytes, is reported as "no
  // coincide".
  const Caso casos[] = {
      {"un byte cambiado al final",
       [&](const fs::path& v) {
         std::string otro = bcd;
         // Flips one bit of the last byte. The length stays the same, so only a digest taken over
         // the file to its very end can tell.
         otro.back() ^= 1;
         escribir_archivo(v / "boot/bcd", otro);
       },
       no_guardo("boot\\bcd", "no coincide")},
      {"un archivo cortado",
       [&](const fs::path& v) { escribir_archivo(v / "boot/bcd", bcd.substr(0, 4096)); },
       no_guardo("boot\\bcd", "está incompleto")},
      {"un archivo más largo", [&](const fs::path& v) { escribir_archivo(v / "boot/bcd", bcd + "x"); },
       no_guardo("boot\\bcd", "no coincide")},
      {"un archivo vacío que ya no lo está",
       [](const fs::path& v) { escribir_archivo(v / "vacio.txt", "x"); },
       no_guardo("vacio.txt", "no coincide")},
      {"un archivo que falta", [](const fs::path& v) { fs::remove(v / "setup.exe"); },
       no_guardo("setup.exe", "no se pudo abrir (No such file or directory (os error 2))")},
      {"una carpeta vacía que falta", [](const fs::path& v) { fs::remove(v / "efi/vacia"); },
       no_guardo("efi\\vacia", "no se pudo abrir (No such file or directory (os error 2))")},
      // A link on the volume, even to the right bytes, is never followed.
      {"un enlace en lugar del archivo",
       [&](const fs::path& v) {
         // The target holds the right bytes and lies outside the volume, so neither size nor
         // digest could give the link away; opening it has to fail.
         escribir_archivo(v / "../copia-bcd", bcd);
         fs::remove(v / "boot/bcd");
         fs::create_symlink(v / "../copia-bcd", v / "boot/bcd");
       },
       no_guardo("boot\\bcd", "no se pudo abrir (Too many levels of symbolic links (os error 40))")},
      {"un enlace en lugar de la carpeta",
       [&](const fs::path& v) {
         // The real folder is moved, not deleted, so boot/bcd could still be reached through the
         // link. The message names boot because its entry comes before that of the file inside it.
         fs::rename(v / "boot", v / "../boot-real");
         fs::create_directory_symlink(v / "../boot-real", v / "boot");
       },
       no_guardo("boot", "no se pudo abrir (Not a directory (os error 20))")},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caso);
    // Each case starts from a fresh volume. The two leftovers of the link cases lie beside
    // volumen_, so they are removed separately, and esperados_ is cleared because carpeta() and
    // archivo() append to it.
    fs::remove_all(volumen_);
    fs::remove_all(temporal_ / "boot-real");
    fs::remove(temporal_ / "copia-bcd");
    esperados_.clear();
    fs::create_directories(volumen_);
    carpeta("boot");
    carpeta("efi/vacia");
    archivo("setup.exe", prueba::imagen_de(70'000, 1));
    archivo("boot/bcd", bcd);
    archivo("vacio.txt", "");
    // Must come after the entries are recorded, so that esperados_ describes the files before the
    // damage.
    caso.estropear(volumen_);
    EXPECT_EQ(verificar(), fallo(caso.texto));
  }
}

TEST_F(VerificarArchivos, CanceladaParaEntreLecturas) {
  int preguntas = 0;
  // The first two questions are answered no and the third yes, so the pass is stopped after it has
  // begun, not before its first step.
  EXPECT_EQ(verificar([&] { return ++preguntas > 2; }), fallo(std::string(kGrabacionCancelada)));
  // Never the full count of a pass that did not end.
  for (const auto& r : registros())
    EXPECT_LT(r["hecho"].get<std::uint64_t>(), r["total"].get<std::uint64_t>());
}

TEST_F(VerificarArchivos, DescribirUnArchivoDaSuTamanoYSuHuella) {
  const auto descrito = describir_archivo(volumen_, "boot/bcd");
  ASSERT_TRUE(descrito.has_value()) << descrito.error();
  EXPECT_EQ(descrito->relativa, "boot/bcd");
  EXPECT_EQ(descrito->tamano, 9 * 1024 * 1024 + 7);
  EXPECT_EQ(descrito->sha256, sha256_de(prueba::imagen_de(9 * 1024 * 1024 + 7, 2)));
  const auto ausente = describir_archivo(volumen_, "nada");
  // Here the error carries the full path and the system's reason, without the advice to try
  // another pendrive that verificar_archivos gives.
  EXPECT_EQ(ausente, fallo((volumen_ / "nada").string() + ": No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace vorlane
