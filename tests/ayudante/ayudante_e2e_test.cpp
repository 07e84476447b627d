// The built program run as the helper, on loop devices offered to it by a stand-in lsblk.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoyo/ayudante_e2e.h"
#include "apoyo/pendrive_falso.h"
#include "apoyo/sustitutos.h"
#include "ayudante/instalador.h"
#include "plataforma/proceso.h"
#include "servicios/tipo_imagen.h"

namespace vorlane {
namespace {

using namespace prueba::e2e;

const std::string kPreparando = R"({"etapa":"preparando","texto":"Preparando el pendrive…"})"
                                "\n";
const std::string kTerminando =
    R"({"etapa":"terminando","texto":"Terminando de grabar (no lo desconectes)…"})"
    "\n";
const std::string kListo = R"({"etapa":"listo","texto":""})"
                           "\n";

std::string linea_error(const std::string& texto) {
  return R"({"etapa":"error","texto":")" + texto + "\"}\n";
}

std::string linea_avance(std::uint64_t hecho, std::uint64_t total, const std::string& etapa = "escribiendo") {
  return R"({"etapa":")" + etapa + R"(","hecho":)" + std::to_string(hecho) +
         ",\"total\":" + std::to_string(total) + "}\n";
}

// The last count of the read-back after the final flush; an empty image has nothing to read back.
std::string linea_verificado(std::uint64_t tamano) {
  return tamano == 0 ? "" : linea_avance(tamano, tamano, "verificando");
}

// The progress file without the read-back's intermediate counts, which depend on the disk's speed
// (the last one, which reaches the total, is never held back).
std::string sin_cuentas_intermedias(const std::string& texto) {
  std::string resultado;
  std::istringstream lineas(texto);
  for (std::string linea; std::getline(lineas, linea);) {
    if (linea.starts_with(R"({"etapa":"verificando")")) {
      const auto registro = nlohmann::json::parse(linea);
      if (registro["hecho"] != registro["total"]) continue;
    }
    resultado += linea + "\n";
  }
  return resultado;
}

struct Corrida {
  int codigo = -1;
  std::string salida;
  std::string errores;
};

Corrida correr_ayudante(const std::vector<std::string>& argumentos) {
  std::vector<std::string> linea{"--ayudante"};
  linea.insert(linea.end(), argumentos.begin(), argumentos.end());
  auto resultado = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, linea);
  EXPECT_TRUE(resultado.has_value()) << resultado.error();
  if (!resultado) return {};
  return {resultado->codigo, resultado->salida, resultado->errores};
}

TEST(AyudanteLineaDeOrdenes, SinBanderasOSinArchivoDeProgresoTerminaConDos) {
  CarpetaTemporal carpeta;
  const std::string progreso = (carpeta / "progreso.jsonl").string();
  struct Caso {
    std::vector<std::string> argumentos;
    std::string errores;
  };
  const Caso casos[] = {
      {{}, "falta --modo\n"},
      {{"--modo", "copia", "--origen", "/x.iso", "--disco", "sdb", "--progreso"}, "falta --progreso\n"},
      {{"--modo", "copia", "--disco", "sdb", "--progreso", progreso}, "falta --origen\n"},
      {{"--modo", "copia", "--origen", "/x.iso", "--progreso", progreso}, "falta --disco\n"},
      {{"--modo", "copia", "--origen", "/x.iso", "--disco", "sdb", "--progreso", progreso},
       "progreso: No such file or directory (os error 2)\n"},
  };
  for (const auto& caso : casos) {
    const auto corrida = correr_ayudante(caso.argumentos);
    EXPECT_EQ(corrida.codigo, 2) << caso.errores;
    EXPECT_EQ(corrida.errores, caso.errores);
    EXPECT_EQ(corrida.salida, "");
  }
  EXPECT_FALSE(std::filesystem::exists(progreso));  // the helper never creates it

  // A link in place of the progress file is refused, and its target left as it was.
  escribir_archivo(carpeta / "ajeno", "ajeno\n");
  std::filesystem::create_symlink(carpeta / "ajeno", progreso);
  const auto enlace =
      correr_ayudante({"--modo", "copia", "--origen", "/x.iso", "--disco", "sdb", "--progreso", progreso});
  EXPECT_EQ(enlace.codigo, 2);
  EXPECT_EQ(enlace.errores, "progreso: Too many levels of symbolic links (os error 40)\n");
  EXPECT_EQ(leer_archivo(carpeta / "ajeno"), "ajeno\n");
}

// The window passes its language, which pkexec does not; the system's texts then come in it, with the
// "(os error N)" form kept. The Spanish locale is built for the test, so the machine needs none.
TEST(AyudanteLineaDeOrdenes, LosTextosDelSistemaEnElIdiomaDeLaVentana) {
  CarpetaTemporal carpeta;
  const auto locales = carpeta / "locales";
  std::filesystem::create_directory(locales);
  const auto hecho = plataforma::lanzar_y_esperar(
      "localedef", {"-i", "es_ES", "-f", "UTF-8", (locales / "es_ES.UTF-8").string()});
  if (!hecho || !std::filesystem::exists(locales / "es_ES.UTF-8" / "LC_MESSAGES"))
    GTEST_SKIP() << "no se pudo crear el idioma es_ES.UTF-8 con localedef";
  const prueba::VariableEntorno locpath("LOCPATH", locales.string());
  const prueba::VariableEntorno sin_idioma("LC_ALL", ""), sin_mensajes("LC_MESSAGES", ""),
      sin_lang("LANG", "");
  const std::vector<std::string> linea{
      "--modo",  "copia", "--origen",   "/x.iso",
      "--disco", "sdb",   "--progreso", (carpeta / "no" / "p.jsonl").string()};
  struct Caso {
    std::string idioma;
    int codigo;
    std::string errores;
  };
  const Caso casos[] = {
      {"es_ES.UTF-8", 2, "progreso: No existe el fichero o el directorio (os error 2)\n"},
      // A locale the system does not have leaves the texts as they were.
      {"xx_XX.UTF-8", 2, "progreso: No such file or directory (os error 2)\n"},
      {"es_ES.UTF-8/../../x", 2, "--idioma inválido\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.idioma);
    auto argumentos = linea;
    argumentos.insert(argumentos.end(), {"--idioma", caso.idioma});
    const auto corrida = correr_ayudante(argumentos);
    EXPECT_EQ(corrida.codigo, caso.codigo);
    EXPECT_EQ(corrida.errores, caso.errores);
  }
}

// A loop device of kTamanoDisco bytes, filled with kPrevio, that the stand-in lsblk lists as a USB
// pendrive; and a progress file created empty, as the window does.
class AyudanteSobreDisco : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
    bucle_.emplace(carpeta_ / "disco.img", kTamanoDisco, kPrevio);
    prueba::lsblk_que_lista(sustitutos_, bucle_->nombre(), kTamanoDisco);
  }

  Corrida correr(const std::string& modo, const std::string& origen, std::vector<std::string> extra = {}) {
    escribir_archivo(progreso_, "");
    std::vector<std::string> argumentos{"--modo",         modo,         "--origen",        origen, "--disco",
                                        bucle_->nombre(), "--progreso", progreso_.string()};
    argumentos.insert(argumentos.end(), extra.begin(), extra.end());
    return correr_ayudante(argumentos);
  }
  std::filesystem::path imagen(std::uint64_t tamano) {
    const auto ruta = carpeta_ / ("imagen-" + std::to_string(tamano) + ".iso");
    escribir_archivo(ruta, imagen_de(tamano));
    return ruta;
  }
  std::string progreso() const { return leer_archivo(progreso_); }
  std::string previo() const { return std::string(kTamanoDisco, kPrevio); }

  CarpetaTemporal carpeta_;
  Sustitutos sustitutos_;
  std::optional<DispositivoBucle> bucle_;
  std::filesystem::path progreso_ = carpeta_ / "progreso.jsonl";
};

TEST_F(AyudanteSobreDisco, LoQueFallaAntesDeBorrarDejaElDiscoIntacto) {
  const auto mayor = imagen(kTamanoDisco + 1);
  const auto pequena = imagen(1000);
  const auto vacia = imagen(0);
  std::filesystem::create_directory(carpeta_ / "carpeta.iso");
  struct Caso {
    const char* nombre;
    std::string modo;
    std::string origen;
    std::string mensaje;
  };
  const std::string no_existe = (carpeta_ / "no-existe.iso").string();
  const std::string sin_archivo = "No se puede leer la ISO: No such file or directory (os error 2)";
  const Caso casos[] = {
      {"imagen un byte mayor que el disco", "copia", mayor.string(), "El pendrive es más chico que la ISO."},
      {"imagen que no existe", "copia", no_existe, sin_archivo},
      {"una carpeta no es una imagen", "copia", (carpeta_ / "carpeta.iso").string(),
       "No se puede leer la ISO: Is a directory (os error 21)"},
      {"modo con mayúscula", "Copia", pequena.string(), "modo desconocido: Copia"},
      // The mode is refused before the image is looked at.
      {"modo con mayúscula y sin imagen", "Copia", no_existe, "modo desconocido: Copia"},
      {"windows con dirección web", "windows", "https://vorlane.example/a.iso",
       "No se puede leer la ISO: No such file or directory (os error 2)"},
      {"esquema en mayúsculas es una ruta", "copia", "HTTPS://vorlane.example/a.iso",
       "No se puede leer la ISO: No such file or directory (os error 2)"},
      // An interrupted download or a file saved by mistake: nothing to write, so nothing is erased.
      {"imagen vacía", "copia", vacia.string(), std::string(kImagenVacia)},
      {"imagen vacía en modo windows", "windows", vacia.string(), std::string(kImagenVacia)},
      // The installer is made from a CD/DVD image only; anything else is refused before it is mounted.
      {"algo que no es una ISO en modo windows", "windows", pequena.string(), std::string(kIsoNoEsDeWindows)},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto corrida = correr(caso.modo, caso.origen);
    EXPECT_EQ(corrida.codigo, 1);
    EXPECT_EQ(corrida.errores, "");
    EXPECT_EQ(progreso(), linea_error(caso.mensaje));
  }
  EXPECT_EQ(bucle_->contenido(), previo());
}

TEST_F(AyudanteSobreDisco, UnDiscoQueNoEstaEnLaListaNoSeToca) {
  const auto ruta = imagen(1000);
  struct Caso {
    const char* nombre;
    std::string lsblk;  // body of the stand-in
    std::string mensaje;
  };
  const Caso casos[] = {
      {"lista otro disco",
       R"(echo '{"blockdevices":[{"name":"sdzz","type":"disk","tran":"usb","rm":true,"size":16777216,"model":"X","mountpoints":[null]}]}')",
       kNoListado},
      {"lista el disco como interno",
       R"(echo '{"blockdevices":[{"name":")" + bucle_->nombre() +
           R"(","type":"disk","tran":"sata","rm":false,"size":16777216,"model":"X","mountpoints":[null]}]}')",
       kNoListado},
      {"la lista falla", "echo 'sin permiso' >&2; exit 1",
       "No se pudo leer la lista de discos del sistema: vuelve a intentarlo en un momento; si sigue igual, "
       "desconecta el pendrive y vuelve a conectarlo. (Detalle: lsblk falló: sin permiso)"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    sustitutos_.poner("lsblk", caso.lsblk);
    const auto corrida = correr("copia", ruta.string());
    EXPECT_EQ(corrida.codigo, 1);
    EXPECT_EQ(progreso(), linea_error(caso.mensaje));
  }
  // --disco followed straight by --progreso: the disk id is the text "--progreso".
  prueba::lsblk_que_lista(sustitutos_, bucle_->nombre(), kTamanoDisco);
  escribir_archivo(progreso_, "");
  const auto corrida = correr_ayudante(
      {"--disco", "--progreso", progreso_.string(), "--modo", "copia", "--origen", ruta.string()});
  EXPECT_EQ(corrida.codigo, 1);
  EXPECT_EQ(progreso(), linea_error(kNoListado));
  EXPECT_EQ(bucle_->contenido(), previo());
}

// Each run erases, waits two seconds and writes: the cases are few and each checks everything.
TEST_F(AyudanteSobreDisco, GrabaLaImagenYRellenaSoloElUltimoSector) {
  struct Caso {
    std::uint64_t tamano;
    std::uint64_t relleno;
    std::string avances;
    std::vector<std::string> extra;
  };
  const Caso casos[] = {
      {1000, 24, linea_avance(1000, 1000), {"--sha256", "00"}},  // a digest is ignored for a local file
      {8 * kMiB, 0, linea_avance(4 * kMiB, 8 * kMiB) + linea_avance(8 * kMiB, 8 * kMiB), {}},
      {4 * kMiB + 1,
       511,
       linea_avance(4 * kMiB, 4 * kMiB + 1) + linea_avance(4 * kMiB + 1, 4 * kMiB + 1),
       {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.tamano);
    escribir_archivo(carpeta_ / "disco.img", previo());
    const auto corrida = correr("copia", imagen(caso.tamano).string(), caso.extra);
    EXPECT_EQ(corrida.codigo, 0) << progreso();
    EXPECT_EQ(corrida.errores, "");
    // The first count follows the 2-second wait and the last reaches the total: neither is held back.
    EXPECT_EQ(sin_cuentas_intermedias(progreso()),
              kPreparando + caso.avances + kTerminando + linea_verificado(caso.tamano) + kListo);
    const std::uint64_t escritos = caso.tamano + caso.relleno;
    // The erase zeroes the first and the last MiB; the image then covers the start.
    std::string esperado =
        std::string(kMiB, '\0') + std::string(kTamanoDisco - 2 * kMiB, kPrevio) + std::string(kMiB, '\0');
    esperado.replace(0, escritos, imagen_de(caso.tamano) + std::string(caso.relleno, '\0'));
    EXPECT_TRUE(bucle_->contenido() == esperado);
  }
}

TEST_F(AyudanteSobreDisco, UnaImagenDelTamanoDelDiscoLoLlena) {
  const auto corrida = correr("copia", imagen(kTamanoDisco).string());
  EXPECT_EQ(corrida.codigo, 0);
  EXPECT_TRUE(bucle_->contenido() == imagen_de(kTamanoDisco));
  // Intermediate counts depend on the disk's speed; the first and the last do not.
  const std::string texto = progreso();
  EXPECT_TRUE(texto.starts_with(kPreparando + linea_avance(4 * kMiB, kTamanoDisco)));
  EXPECT_TRUE(texto.find(linea_avance(kTamanoDisco, kTamanoDisco) + kTerminando) != std::string::npos)
      << texto;
  EXPECT_TRUE(texto.ends_with(linea_verificado(kTamanoDisco) + kListo)) << texto;
}

// A listing that claims more than the device holds: the probe before the write finds the end, and the
// image is not written.
TEST_F(AyudanteSobreDisco, UnDiscoMenorDeLoQueDiceSeDescubreAntesDeGrabar) {
  prueba::lsblk_que_lista(sustitutos_, bucle_->nombre(), 2 * kTamanoDisco);
  const auto corrida = correr("copia", imagen(kTamanoDisco + 1000).string());
  EXPECT_EQ(corrida.codigo, 1);
  EXPECT_EQ(progreso(),
            kPreparando + linea_error("Este pendrive dice tener 32 MB pero no guarda datos más allá "
                                      "de 16 MB: parece falsificado."));
  // Erased, and nothing else: what lay under the probe's marks is back in place.
  EXPECT_TRUE(bucle_->contenido() == std::string(kMiB, '\0') + std::string(kTamanoDisco - 2 * kMiB, kPrevio) +
                                         std::string(kMiB, '\0'));
}

// An image stored on the pendrive itself would be erased along with it: both jobs refuse before
// anything is touched.
TEST_F(AyudanteSobreDisco, UnaImagenGuardadaEnElMismoPendriveNoSeGraba) {
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", bucle_->ruta()});
  const auto montado = carpeta_ / "montado";
  std::filesystem::create_directory(montado);
  prueba::ejecutar_o_lanzar("mount", {bucle_->ruta(), montado.string()});
  escribir_archivo(montado / "imagen.iso", imagen_de(1000));
  // Read-only from here on, so that whatever changes on the device is the helper's doing.
  prueba::ejecutar_o_lanzar("mount", {"-o", "remount,ro", montado.string()});
  const auto antes = bucle_->contenido();
  for (const std::string modo : {"copia", "windows"}) {
    SCOPED_TRACE(modo);
    const auto corrida = correr(modo, (montado / "imagen.iso").string());
    EXPECT_EQ(corrida.codigo, 1);
    EXPECT_EQ(progreso(),
              linea_error("La imagen está guardada en ese mismo pendrive. Cópiala a otra carpeta y "
                          "vuelve a intentarlo. No se tocó nada."));
  }
  EXPECT_TRUE(bucle_->contenido() == antes);
  EXPECT_EQ(leer_archivo(montado / "imagen.iso"), imagen_de(1000));
}

// A pendrive with a mounted file system is released first; one with 4096-byte sectors still gets
// only its first 1024 bytes written for a 1000-byte image.
TEST_F(AyudanteSobreDisco, DiscosMontadosYDeSectoresGrandes) {
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", bucle_->ruta()});
  std::filesystem::create_directory(carpeta_ / "montado");
  prueba::ejecutar_o_lanzar("mount", {bucle_->ruta(), (carpeta_ / "montado").string()});
  const auto montado = correr("copia", imagen(1000).string());
  EXPECT_EQ(montado.codigo, 0) << progreso();
  EXPECT_EQ(bucle_->contenido().substr(0, 1024), imagen_de(1000) + std::string(24, '\0'));

  DispositivoBucle grande(carpeta_ / "grande.img", kTamanoDisco, kPrevio, 4096);
  prueba::lsblk_que_lista(sustitutos_, grande.nombre(), kTamanoDisco);
  escribir_archivo(progreso_, "");
  const auto corrida = correr_ayudante({"--modo", "copia", "--origen", imagen(1000).string(), "--disco",
                                        grande.nombre(), "--progreso", progreso_.string()});
  EXPECT_EQ(corrida.codigo, 0) << progreso();
  // The image over the erased first MiB; the last MiB erased too.
  EXPECT_TRUE(grande.contenido() == imagen_de(1000) + std::string(kMiB - 1000, '\0') +
                                        std::string(kTamanoDisco - 2 * kMiB, kPrevio) +
                                        std::string(kMiB, '\0'));
}

// Pendrives that lie, over FUSE: one that claims more than it keeps is caught before the image is
// written; one that drops part of the long write is caught when the image is read back.
TEST(AyudanteSobrePendriveFalso, LoQueElPendriveNoGuardaSeDice) {
  if (!prueba::PendriveFalso::disponible()) GTEST_SKIP() << "hace falta root, /dev/fuse y python3-fusepy";
  constexpr std::uint64_t kDice = 64 * kMiB;
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones;
    std::uint64_t tamano;
    std::string final_;  // the progress file ends with this
    bool grabado;        // the long write took place
  };
  const Caso casos[] = {
      {"guarda 24 MiB y da la vuelta",
       {"--real", std::to_string(24 * kMiB)},
       40 * kMiB,
       kPreparando +
           linea_error(
               "Este pendrive dice tener 64 MB pero no guarda datos más allá de 24 MB: parece falsificado."),
       false},
      {"pierde la escritura larga desde el MiB 5",
       {"--pierde-desde", std::to_string(5 * kMiB)},
       8 * kMiB,
       linea_error("El pendrive no guardó bien la imagen: al leerla de nuevo no coincide (primera "
                   "diferencia en el MiB 5). Prueba con otro pendrive."),
       true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    CarpetaTemporal carpeta;
    Sustitutos sustitutos;
    prueba::PendriveFalso pendrive(carpeta.ruta(), kDice, caso.opciones);
    prueba::lsblk_que_lista(sustitutos, pendrive.nombre(), kDice);
    const auto imagen = carpeta / "imagen.iso";
    escribir_archivo(imagen, imagen_de(caso.tamano));
    const auto progreso = carpeta / "progreso.jsonl";
    escribir_archivo(progreso, "");
    const auto corrida = correr_ayudante({"--modo", "copia", "--origen", imagen.string(), "--disco",
                                          pendrive.nombre(), "--progreso", progreso.string()});
    EXPECT_EQ(corrida.codigo, 1);
    const std::string texto = leer_archivo(progreso);
    EXPECT_TRUE(texto.starts_with(kPreparando)) << texto;
    EXPECT_TRUE(texto.ends_with(caso.final_)) << texto;
    // Read back only after the whole write and its flush (counts of the read-back may come between).
    EXPECT_EQ(texto.find(kTerminando) != std::string::npos, caso.grabado) << texto;
    // Past the erased first MiB: the image, or nothing at all.
    const std::string guardado = pendrive.respaldo().substr(kMiB, 4 * kMiB);
    EXPECT_TRUE(guardado == (caso.grabado ? imagen_de(5 * kMiB).substr(kMiB) : std::string(4 * kMiB, '\0')));
  }
}

}  // namespace
}  // namespace vorlane
