// The tool runner on CreateProcessW, driven with stand-in tools (copies of vorlane-sustituto.exe)
// in the system folder, and the process start with stand-ins first in PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "entorno_windows.h"
#include "plataforma/herramientas.h"
#include "plataforma/proceso.h"
#include "plataforma/sistema.h"
#include "plataforma/windows/texto_ancho.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane {
namespace {

using prueba::hex;
using prueba::Sustitutos;

std::string guion_imprime(int codigo, const std::string& salida, const std::string& errores) {
  std::string guion = "codigo " + std::to_string(codigo) + "\n";
  if (!salida.empty()) guion += "salida " + hex(salida) + "\n";
  if (!errores.empty()) guion += "errores " + hex(errores) + "\n";
  return guion;
}

TEST(EjecutarEnWindows, ResultadoSegunCodigoYLoImpreso) {
  struct Caso {
    const char* nombre;
    int codigo;
    std::string salida;
    std::string errores;
    // Holds either the output or the failure, so a single comparison covers both kinds of case.
    Resultado<std::string> esperado;
  };
  // A success returns the output untrimmed, with a byte that is not UTF-8 (FF) replaced by U+FFFD,
  // which is EF BF BD. A failure quotes standard error, or the last four lines of the output when
  // the errors are blank: a to e gives "b c d e". The literals are split after \xFF and \xBD
  // because a hexadecimal escape would otherwise swallow the "b" that follows.
  const Caso casos[] = {
      {"éxito con CR LF, sin recortar", 0, "x\r\n", "", std::string("x\r\n")},
      {"éxito con UTF-8 inválido", 0,
       "a\xFF"
       "b",
       "",
       std::string("a\xEF\xBF\xBD"
                   "b")},
      {"errores en blanco: las cuatro últimas líneas de la salida", 1, "a\nb\nc\nd\ne\n", "  \n",
       fallo("herramienta.exe falló: b c d e")},
      {"sin nada impreso", 5, "", "", fallo("herramienta.exe falló: ")},
      {"líneas vacías entre medias", 2, "", "x\n\ny", fallo("herramienta.exe falló: x  y")},
      {"CR LF en los errores", 3, "", "uno\r\ndos\r\n", fallo("herramienta.exe falló: uno dos")},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Sustitutos sustitutos;
    sustitutos.poner_de_sistema("herramienta.exe", guion_imprime(caso.codigo, caso.salida, caso.errores));
    EXPECT_EQ(ejecutar("herramienta.exe", {}), caso.esperado);
  }
}

TEST(EjecutarEnWindows, HerramientaQueNoExisteNoSePudoEjecutar) {
  Sustitutos sustitutos;
  const auto resultado = ejecutar("vorlane-no-existe.exe", {"a"});
  ASSERT_FALSE(resultado);
  // A tool that never started is worded differently from one that ran and failed ("falló"). Only
  // the two ends of the message are checked, since the sentence between them comes from Windows in
  // the system's language.
  EXPECT_TRUE(resultado.error().starts_with("No se pudo ejecutar vorlane-no-existe.exe: "))
      << resultado.error();
  EXPECT_TRUE(resultado.error().ends_with(" (os error 2)")) << resultado.error();
}

// A copy of the stand-in under a tool's name in some folder, removed with what it logged.
class CopiaPlantada {
 public:
  CopiaPlantada(std::filesystem::path carpeta, const std::string& nombre, const std::string& guion)
      : base_(carpeta / plataforma::windows::a_utf16(nombre.substr(0, nombre.size() - 4))) {
    // Overwriting lets a copy left by an interrupted run be replaced instead of making the test
    // throw.
    std::filesystem::copy_file(VORLANE_SUSTITUTO, base_.wstring() + L".exe",
                               std::filesystem::copy_options::overwrite_existing);
    prueba::escribir_archivo(base_.wstring() + L".guion", guion);
  }
  ~CopiaPlantada() {
    // The error_code form keeps the destructor from throwing when a file cannot be removed. The
    // log is missing when the copy never ran, and removing a missing file is not an error.
    std::error_code ignorado;
    for (const wchar_t* extension : {L".exe", L".guion", L".llamadas"}) {
      std::filesystem::remove(base_.wstring() + extension, ignorado);
    }
  }
  // A second owner would delete the files while the first still needs them.
  CopiaPlantada(const CopiaPlantada&) = delete;
  CopiaPlantada& operator=(const CopiaPlantada&) = delete;

 private:
  std::filesystem::path base_;
};

// The current folder of this process, changed for the guard's lifetime.
class CarpetaActual {
 public:
  // The old folder is saved in the initializer, before the body changes it. The current folder
  // belongs to the whole process, so relative paths in other threads change as well.
  explicit CarpetaActual(const std::filesystem::path& carpeta) : anterior_(std::filesystem::current_path()) {
    std::filesystem::current_path(carpeta);
  }
  ~CarpetaActual() {
    // The folder is restored without throwing, since a destructor may run while a failed test is
    // being unwound.
    std::error_code ignorado;
    std::filesystem::current_path(anterior_, ignorado);
  }
  CarpetaActual(const CarpetaActual&) = delete;
  CarpetaActual& operator=(const CarpetaActual&) = delete;

 private:
  std::filesystem::path anterior_;
};

std::filesystem::path carpeta_del_programa() {
  // The buffer has room for the longest path Windows allows, and the call returns how many
  // characters it wrote, which resize then cuts to.
  std::wstring ruta(32768, L'\0');
  ruta.resize(::GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size())));
  return std::filesystem::path(ruta).parent_path();
}

TEST(EjecutarEnWindows, LaHerramientaDelSistemaYNoUnaCopiaPlantada) {
  // The usual search for a bare name looks beside the program and in the current folder before the
  // system folder: a diskpart.exe planted there would run with the helper's rights.
  enum class Lugar { junto_al_programa, carpeta_actual, primero_en_path };
  struct Caso {
    const char* nombre;
    Lugar lugar;
  };
  const Caso casos[] = {
      {"junto al programa", Lugar::junto_al_programa},
      {"en la carpeta actual", Lugar::carpeta_actual},
      {"primero en PATH", Lugar::primero_en_path},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Sustitutos sustitutos;
    sustitutos.poner_de_sistema("diskpart.exe", guion_imprime(0, "el del sistema", ""));
    // Declared before the guard of the current folder, so it is destroyed after it: Windows does
    // not delete a folder that is some process's current one.
    prueba::CarpetaTemporal otra;
    const auto carpeta = caso.lugar == Lugar::junto_al_programa ? carpeta_del_programa()
                         : caso.lugar == Lugar::carpeta_actual  ? otra.ruta()
                                                                : sustitutos.carpeta().ruta();
    const CopiaPlantada plantada(carpeta, "diskpart.exe", guion_imprime(0, "el plantado", ""));
    // The current folder is this one in all three cases, but it holds a planted copy only in the
    // second.
    const CarpetaActual actual(otra.ruta());
    // The two copies print different texts, so the output tells which one ran, and the log below
    // confirms that the system's one received the arguments.
    EXPECT_EQ(ejecutar("diskpart.exe", {"/s", "x"}), Resultado<std::string>(std::string("el del sistema")));
    EXPECT_EQ(sustitutos.llamadas("diskpart.exe"), (std::vector<std::vector<std::string>>{{"/s", "x"}}));
  }
}

TEST(LanzarYEsperarEnWindows, CadaArgumentoLlegaEnteroEIgual) {
  Sustitutos sustitutos;
  sustitutos.poner("eco.exe", "argumentos\n");
  const std::vector<std::string> argumentos = {"",
                                               "con blanco",
                                               "tab\tulador",
                                               "comilla\"dentro",
                                               "barra\\",
                                               "barras\\\\\"y comilla",
                                               "C:\\Program Files\\",
                                               "José · ñ “€”",
                                               "$x `y` 'z'",
                                               "--progreso",
                                               "a\\\\b"};
  const auto salida = plataforma::lanzar_y_esperar("eco.exe", argumentos);
  ASSERT_TRUE(salida) << salida.error();
  EXPECT_EQ(salida->codigo, 0);
  std::string esperado;
  for (const auto& a : argumentos) esperado += hex(a) + "\n";
  EXPECT_EQ(salida->salida, esperado);
  ASSERT_EQ(sustitutos.llamadas("eco.exe").size(), 1u);
  EXPECT_EQ(sustitutos.llamadas("eco.exe")[0], argumentos);
}

TEST(LanzarYEsperarEnWindows, SinEntradaEstandar) {
  // The null device ends at once: a tool that reads its input does not wait for anyone.
  Sustitutos sustitutos;
  sustitutos.poner("lee.exe", "entrada\n");
  const auto salida = plataforma::lanzar_y_esperar("lee.exe", {});
  ASSERT_TRUE(salida) << salida.error();
  EXPECT_EQ(salida->salida, "0");
}

TEST(LanzarYEsperarEnWindows, LeeAmbosTubosALaVez) {
  // 4 MiB to standard error before anything to standard output: read one after the other, the tool
  // would block on a full pipe while the runner waited on the other one.
  Sustitutos sustitutos;
  const std::string bloque(4096, 'e');
  sustitutos.poner("ruidoso.exe", "errores-veces 1024 " + hex(bloque) + "\nsalida-veces 1024 " +
                                      hex(std::string(4096, 's')) + "\ncodigo 7\n");
  const auto salida = plataforma::lanzar_y_esperar("ruidoso.exe", {});
  ASSERT_TRUE(salida) << salida.error();
  // A nonzero code is still a result here, as the process did start; it is ejecutar that turns
  // such a code into a failure.
  EXPECT_EQ(salida->codigo, 7);
  EXPECT_EQ(salida->errores.size(), 4u << 20);
  EXPECT_EQ(salida->salida.size(), 4u << 20);
  // Besides the sizes, this shows that no byte of one stream ended up in the other.
  EXPECT_EQ(salida->errores.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(salida->salida.find_first_not_of('s'), std::string::npos);
}

TEST(LanzarYEsperarEnWindows, LlamadasAlMismoTiempoNoSeEsperanEntreSi) {
  // Each child inherits only its own pipe ends: with several tools started together from several
  // threads, each result is its own tool's output.
  Sustitutos sustitutos;
  for (int i = 0; i < 4; ++i) {
    sustitutos.poner("h" + std::to_string(i) + ".exe", "salida " + hex("soy " + std::to_string(i)) + "\n");
  }
  // Sized before the threads start, so each writes to its own element and nothing is moved or
  // needs a lock.
  std::vector<Resultado<plataforma::SalidaProceso>> resultados(4);
  {
    // The jthreads join when this block ends, so every result is complete before it is read below.
    std::vector<std::jthread> hilos;
    for (int i = 0; i < 4; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      hilos.emplace_back(
          [&, i] { resultados[i] = plataforma::lanzar_y_esperar("h" + std::to_string(i) + ".exe", {}); });
    }
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(resultados[i]) << resultados[i].error();
    EXPECT_EQ(resultados[i]->salida, "soy " + std::to_string(i));
  }
}

TEST(EjecutarDiskpartEnWindows, GuionEnArchivoTemporalQueNoQueda) {
  Sustitutos sustitutos;
  for (const int codigo : {0, 1}) {
    SCOPED_TRACE(codigo);
    sustitutos.poner_de_sistema("diskpart.exe", guion_imprime(codigo, "DiskPart dice algo\r\n", ""));
    const auto resultado = ejecutar_diskpart("select disk 3\nclean\n");
    EXPECT_EQ(resultado.has_value(), codigo == 0);
    const auto llamadas = sustitutos.llamadas("diskpart.exe");
    ASSERT_FALSE(llamadas.empty());
    // The last entry is the call just made, whether or not the log still holds the round before
    // it.
    const auto& ultima = llamadas.back();
    ASSERT_EQ(ultima.size(), 2u);
    EXPECT_EQ(ultima[0], "/s");
    const auto guion = plataforma::ruta_de_texto(ultima[1]);
    // The process id in the name keeps two running programs from overwriting each other's script.
    // Within one process the name is the same for every call.
    EXPECT_EQ(guion, plataforma::carpeta_temporal() /
                         ("vorlane-usb-" + std::to_string(plataforma::id_proceso()) + ".txt"));
    // Checked for both exit codes: the script is also removed when diskpart fails.
    EXPECT_FALSE(std::filesystem::exists(guion));
  }
  // The answer left by the last round, code 1 with text only on standard output, is still in
  // place, so the message comes from the output.
  EXPECT_EQ(ejecutar_diskpart("x"), Resultado<std::string>(fallo("diskpart.exe falló: DiskPart dice algo")));
}

}  // namespace
}  // namespace vorlane
