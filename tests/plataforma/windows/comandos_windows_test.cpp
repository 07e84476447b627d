// The page's commands on Windows, under wine: the checks made before any work, the questions answered
// in the command's task or on the pool, and `preparar` starting the helper through a stand-in
// PowerShell in the system folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "comandos/comandos.h"
#include "comandos/lanzamiento.h"
#include "entorno_windows.h"
#include "nucleo/rol.h"
#include "plataforma/elevacion.h"

namespace vorlane {
namespace {

using nlohmann::json;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::hex;
using prueba::Sustitutos;
using ::testing::HasSubstr;

// Discards each event, so a test sees only the command's reply. It fills the emitter argument that
// `despachar` takes.
class EmisorMudo : public EmisorEventos {
 public:
  void emitir(const std::string&, const json&) override {}
};

// Turns the callback style of `despachar` into a plain call: the reply fulfils a promise and
// `get()` blocks until it comes, on whichever thread that happens. The lambda shares ownership of
// the promise, so it lives as long as the callback does. A callback dropped without a reply makes
// `get()` throw; a second reply would make `set_value` throw.
std::string llamar(const std::string& comando, const json& argumentos) {
  auto promesa = std::make_shared<std::promise<Resultado<RespuestaJson>>>();
  auto futuro = promesa->get_future();
  EXPECT_TRUE(despachar(
      comando, argumentos, [promesa](Resultado<RespuestaJson> r) { promesa->set_value(std::move(r)); },
      std::make_shared<EmisorMudo>()));
  const auto r = futuro.get();
  // A success is serialized JSON, so a text keeps its quotes (`"vacia"`) while a number is bare
  // (5000). The prefix keeps errors apart from both.
  return r ? r->dump() : "FALLO: " + r.error();
}

// Goes through the wide form because `path::string()` converts to the narrow code page, which may
// not hold letters such as ñ.
std::string ruta(const std::filesystem::path& p) { return plataforma::windows::a_utf8(p.wstring()); }

TEST(ComandosEnWindows, LasReglasYLosArgumentosAntesDeTrabajar) {
  struct Caso {
    const char* comando;
    const char* argumentos;
    const char* respuesta;
  };
  // Near misses as well as plain errors: the scheme and the mode are compared with their case, and
  // a trailing blank is not trimmed. For `hay_espacio`, -1 falls below the range and "5" has the
  // wrong JSON type.
  const Caso casos[] = {
      {"descargar", R"({"url":"http://a/b.iso","nombre":"b.iso"})", "FALLO: Solo se descarga por https"},
      {"descargar", R"({"url":"HTTPS://a/b.iso","nombre":"b.iso"})", "FALLO: Solo se descarga por https"},
      {"descargar", R"({"nombre":"b.iso"})", "FALLO: El comando descargar necesita el argumento url."},
      {"preparar", R"({"modo":"Copia","origen":"C:\\a.iso","disco":"1"})", "FALLO: modo inválido"},
      {"preparar", R"({"modo":"copia ","origen":"C:\\a.iso","disco":"1"})", "FALLO: modo inválido"},
      {"hay_espacio", R"({"tamano":-1})",
       "FALLO: El argumento tamano del comando hay_espacio debe ser un número entero de 0 a "
       "18446744073709551615."},
      {"hay_espacio", R"({"tamano":"5"})",
       "FALLO: El argumento tamano del comando hay_espacio debe ser un número entero de 0 a "
       "18446744073709551615."},
      {"tamano_archivo", R"({"ruta":5})",
       "FALLO: El argumento ruta del comando tamano_archivo debe ser un texto."},
      {"expulsar", R"({"disco":"sdb"})", "FALLO: No se puede expulsar: el pendrive indicado no es válido."},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(llamar(c.comando, json::parse(c.argumentos)), c.respuesta) << c.argumentos;
}

TEST(ComandosEnWindows, TamanoTipoYEspacio) {
  CarpetaTemporal carpeta;
  escribir_archivo(carpeta / "vacía.iso", "");
  escribir_archivo(carpeta / "datos ñ.img", std::string(5000, 'z'));
  EXPECT_EQ(llamar("tamano_archivo", {{"ruta", ruta(carpeta / "datos ñ.img")}}), "5000");
  // Only the error number is compared, since the system's wording before it can vary with the
  // language.
  EXPECT_THAT(llamar("tamano_archivo", {{"ruta", ruta(carpeta / "no está.iso")}}), HasSubstr("(os error 2)"));
  EXPECT_EQ(llamar("tipo_imagen", {{"ruta", ruta(carpeta / "vacía.iso")}}), R"("vacia")");
  EXPECT_EQ(llamar("tipo_imagen", {{"ruta", ruta(carpeta / "datos ñ.img")}}), R"("desconocida")");
  // Both ends of the accepted range must get a boolean and not an error; the answer for the
  // largest depends on no particular disk size. Zero bytes must fit anywhere, as checked below.
  for (const json& tamano : {json(0), json(18446744073709551615ULL)}) {
    const auto respuesta = llamar("hay_espacio", {{"tamano", tamano}});
    EXPECT_TRUE(respuesta == "true" || respuesta == "false") << respuesta;
  }
  EXPECT_EQ(llamar("hay_espacio", {{"tamano", 0}}), "true");
}

// The script PowerShell was last given (the launch comes after the disks' identities are read): its
// last argument.
std::string guion(const Sustitutos& sustitutos) {
  const auto llamadas = sustitutos.llamadas("powershell.exe");
  // With no calls, or a call without arguments, the result is empty, so the caller's substring
  // checks fail instead of `back()` reading an empty vector.
  return llamadas.empty() || llamadas.back().empty() ? "" : llamadas.back().back();
}

TEST(ComandosEnWindows, PrepararLanzaElAyudanteConSuLineaYBorraSuArchivo) {
  CarpetaTemporal carpeta;
  escribir_archivo(carpeta / "imagen con blanco.img", std::string(4096, 'i'));
  const std::string origen = ruta(carpeta / "imagen con blanco.img");
  EntornoPreparar entorno;
  entorno.ruta_ejecutable = [&]() -> Resultado<std::filesystem::path> { return carpeta / "vorlane-usb.exe"; };
  entorno.lanzar = [](const std::filesystem::path& exe, const std::vector<std::string>& argumentos) {
    return plataforma::lanzar_elevado(exe, argumentos, false);
  };
  entorno.intervalo = std::chrono::milliseconds(20);
  entorno.trabajos = nullptr;
  struct Caso {
    const char* powershell;
    const char* resultado;
  };
  // The helper never really runs, so no progress is written. Even exit code 0 must then be a
  // failure, and one that warns of a half-written drive, whereas code 1 reports it untouched.
  const Caso casos[] = {
      {"codigo 0\n",
       "No se pudo iniciar la grabación (código 0): el pendrive puede haber quedado a medio escribir."},
      {"rechazo\n", plataforma::kMensajeRechazo},
      {"codigo 1\n", "No se pudo iniciar la grabación (código 1): no se tocó el pendrive."},
  };
  for (const Caso& c : casos) {
    // Made anew for each case: its destructor puts back the system's file, and the call log starts
    // empty, so `guion` reads this case's script.
    Sustitutos sustitutos;
    sustitutos.poner_de_sistema("powershell.exe", c.powershell);
    const auto hecho = preparar(
        Modo::copia, origen, {"1"}, std::string(64, 'a'), [](const json&) {}, entorno);
    ASSERT_FALSE(hecho);
    EXPECT_EQ(hecho.error(), c.resultado);
    const std::string script = guion(sustitutos);
    EXPECT_THAT(script, HasSubstr("Start-Process -FilePath '" + ruta(carpeta / "vorlane-usb.exe") + "'"));
    // The inner double quotes keep the image path, which has blanks, as one argument of the
    // helper. The match stops before the progress file's name, which the test does not know.
    EXPECT_THAT(script, HasSubstr("-ArgumentList '--ayudante --modo copia --origen \"" + origen +
                                  "\" --disco 1 --progreso "));
    EXPECT_THAT(script, HasSubstr(" --sha256 " + std::string(64, 'a')));
    EXPECT_THAT(script, HasSubstr("-Verb RunAs -WindowStyle Hidden -Wait -PassThru"));
  }
  // No progress file is left behind in the temporary folder.
  for (const auto& entrada : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    // The process id limits the check to this run's files, and the dash after it keeps id 312 from
    // matching 3120.
    EXPECT_FALSE(entrada.path().filename().wstring().starts_with(
        L"vorlane-usb-" + std::to_wstring(::GetCurrentProcessId()) + L"-"))
        << entrada.path();
  }
}

}  // namespace
}  // namespace vorlane
