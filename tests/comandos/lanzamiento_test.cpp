// The elevated launch and its progress relay, with stand-in helpers (scripts given as the executable)
// and a stand-in pkexec first in PATH.
#include "comandos/lanzamiento.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/servidor_https.h"
#include "apoyo/sustitutos.h"

namespace vorlane {
namespace {

using nlohmann::json;
using plataforma::Desenlace;
using prueba::CarpetaTemporal;
using prueba::describir;
using prueba::Sustitutos;
using prueba::VariableEntorno;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The refusal text expected for Desenlace::rechazo when no final record exists. The decision table
// and the pkexec test with exit 126 both compare against it, so a change of wording is made once
// here.
const std::string kRechazo = "No se dio el permiso de administrador: no se tocó el pendrive.";

// Splits a file into lines without their newlines. An empty line stays as an empty string, which
// the test with an empty origin depends on, and a file that cannot be opened gives an empty
// vector, so a helper that did not run shows up as a failed count and not as an exception.
std::vector<std::string> lineas(const std::filesystem::path& ruta) {
  std::ifstream entrada(ruta);
  std::vector<std::string> resultado;
  for (std::string linea; std::getline(entrada, linea);) resultado.push_back(linea);
  return resultado;
}

// Feeds digests of valid and invalid shape to argumentos_ayudante. An unusable digest drops out
// together with its flag and the rest of the command line stays as it was, so the helper is not
// handed a --sha256 without a value.
TEST(ArgumentosAyudante, ElDigestoSoloPasaConSesentaYCuatroCifrasHexadecimales) {
  const std::string minusculas(64, 'a');
  const std::string mayusculas = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // The path holds a blank and an accented letter and still is one element: the arguments form a
  // list, so nothing is quoted or escaped.
  const std::vector<std::string> base = {"--ayudante",        "--modo",  "copia", "--origen",
                                         "/imágenes/x y.iso", "--disco", "sdb",   "--progreso",
                                         "/tmp/p.jsonl"};
  // The lengths 63 and 65 sit on both sides of the limit. In the rows ending in "g" and in a blank
  // the length is right, 63 + 1 = 64, so the character check alone has to reject them. The mixed
  // row has 22 digits and letters plus 42 zeros, again 64.
  const std::pair<std::optional<std::string>, bool> casos[] = {
      {minusculas, true},
      {mayusculas, true},
      {"0123456789abcdefABCDEF" + std::string(42, '0'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [sha256, pasa] : casos) {
    SCOPED_TRACE(sha256.value_or("(ninguno)"));
    auto esperado = base;
    // The digest is expected exactly as given: upper case is accepted and not turned into lower
    // case.
    if (pasa) {
      esperado.push_back("--sha256");
      esperado.push_back(*sha256);
    }
    EXPECT_EQ(argumentos_ayudante(Modo::copia, "/imágenes/x y.iso", {"sdb"}, "/tmp/p.jsonl", sha256),
              esperado);
  }
}

// In this mode the origin is left out even when the caller passes one, as the second round of the
// loop does, while a valid digest still goes along.
TEST(ArgumentosAyudante, FormatearNoLlevaOrigen) {
  for (const std::string origen : {"", "/imágenes/x y.iso"}) {
    EXPECT_THAT(argumentos_ayudante(Modo::formatear, origen, {"sdb"}, "/tmp/p.jsonl", std::string(64, 'a')),
                ElementsAre("--ayudante", "--modo", "formatear", "--disco", "sdb", "--progreso",
                            "/tmp/p.jsonl", "--sha256", std::string(64, 'a')));
  }
}

// The disks are given out of alphabetical order on purpose of the check: sdc, sdb, mmcblk0 must
// come out in that order, between the origin and the progress file, so sorting them would fail
// here.
TEST(ArgumentosAyudante, UnaBanderaDiscoPorPendriveEnElOrdenDado) {
  EXPECT_THAT(
      argumentos_ayudante(Modo::copia, "/x.iso", {"sdc", "sdb", "mmcblk0"}, "/tmp/p.jsonl", std::nullopt),
      ElementsAre("--ayudante", "--modo", "copia", "--origen", "/x.iso", "--disco", "sdc", "--disco", "sdb",
                  "--disco", "mmcblk0", "--progreso", "/tmp/p.jsonl"));
  // The windows mode shares the layout of the copy, and the digest comes last, after the progress
  // file.
  EXPECT_THAT(
      argumentos_ayudante(Modo::windows, "/w.iso", {"sdb", "sdc"}, "/tmp/p.jsonl", std::string(64, 'a')),
      ElementsAre("--ayudante", "--modo", "windows", "--origen", "/w.iso", "--disco", "sdb", "--disco", "sdc",
                  "--progreso", "/tmp/p.jsonl", "--sha256", std::string(64, 'a')));
}

// The disks the person confirmed reach the helper with what tells each one from a disk that later
// takes its name; a disk that is gone by now, or an id that names none, gets nothing.
TEST(BanderasIdentidad, LaIdentidadDeCadaDiscoQueSigueAhi) {
  // Ids that name a disk on every system: Windows takes disk numbers only.
  std::vector<std::string> preguntados;
  // Replaces the query to the system and notes each id it is asked for. Id "3" plays the disk that
  // is gone, and "2" is the one disk with a non-empty text field, so both forms of the flag's
  // value can be compared.
  const auto identidad = [&](const std::string& id) -> Resultado<plataforma::IdentidadDisco> {
    preguntados.push_back(id);
    if (id == "3") return fallo("No such file or directory (os error 2)");
    return plataforma::IdentidadDisco{7, 2064, 1024, id == "2" ? "Cruzer" : "", ""};
  };
  // The value joins the id and the fields with colons, the numbers in decimal and the text in
  // hexadecimal: "Cruzer" becomes 43 72 75 7a 65 72. That way a colon or blank inside the text
  // cannot be taken for a separator. An empty text leaves nothing between its colons, hence the
  // two at the end for disk 10.
  EXPECT_THAT(banderas_identidad({"2", "3", "10", "../1"}, identidad),
              ElementsAre("--identidad-disco", "2:7:2064:1024:4372757a6572:", "--identidad-disco",
                          "10:7:2064:1024::"));
  // Tells the two omitted disks apart: "3" was asked for and failed, while "../1" was discarded
  // before the query, so a malformed id does not get as far as a system lookup.
  EXPECT_THAT(preguntados, ElementsAre("2", "3", "10"));
}

// Checks the decision by itself, without processes or files. The order of precedence is: no
// outcome at all, then a final record, then a refusal, and last the exit code together with
// whether some record was written.
TEST(DecidirResultado, ElRegistroFinalDecideYSinElCuentaElLanzamiento) {
  struct Caso {
    std::optional<Desenlace> desenlace;
    const char* ultimo;  // JSON text, or nullptr for no record
    std::string esperado;
  };
  // The two endings of the message turn on the records: with code 1 and no record the pendrive
  // counts as untouched, while after a non-final record it may be half written.
  const std::string codigo1 = "FALLO: No se pudo iniciar la grabación (código 1): no se tocó el pendrive.";
  // Some record was written, none final: the helper had begun and was stopped.
  const std::string medio0 =
      "FALLO: No se pudo iniciar la grabación (código 0): el pendrive puede haber quedado a medio escribir.";
  const std::string medio1 =
      "FALLO: No se pudo iniciar la grabación (código 1): el pendrive puede haber quedado a medio escribir.";
  // A record is final if it is an object whose "etapa" is exactly the string "listo" or "error".
  // "Listo", the number 5, an array or a bare string leave the decision to the outcome. The text
  // of an error is used as it is, even empty, and becomes "Error" if it is missing or not a
  // string.
  const Caso casos[] = {
      {std::nullopt, R"({"etapa":"listo","texto":""})", "FALLO: el ayudante se cerró"},
      {Desenlace::exito, R"({"etapa":"listo","texto":""})", "ÉXITO"},
      {Desenlace::fallo, R"({"etapa":"listo","texto":""})", "ÉXITO"},
      {Desenlace::rechazo, R"({"etapa":"listo","texto":""})", "ÉXITO"},
      {Desenlace::exito, R"({"etapa":"listo"})", "ÉXITO"},
      {Desenlace::fallo, R"({"etapa":"error","texto":"No se pudo abrir el pendrive."})",
       "FALLO: No se pudo abrir el pendrive."},
      {Desenlace::exito, R"({"etapa":"error","texto":""})", "FALLO: "},
      {Desenlace::fallo, R"({"etapa":"error","texto":5})", "FALLO: Error"},
      {Desenlace::fallo, R"({"etapa":"error"})", "FALLO: Error"},
      {Desenlace::rechazo, nullptr, "FALLO: " + kRechazo},
      {Desenlace::rechazo, R"({"etapa":"escribiendo","hecho":1,"total":2})", "FALLO: " + kRechazo},
      {Desenlace::fallo, R"({"etapa":"escribiendo","hecho":1,"total":2})", medio1},
      {Desenlace::exito, R"({"etapa":"preparando","texto":"Preparando el pendrive…"})", medio0},
      // Exit code 0 without any record: the helper did its job and its records were lost.
      {Desenlace::exito, nullptr, medio0},
      {Desenlace::fallo, nullptr, codigo1},
      {Desenlace::fallo, R"({"etapa":"Listo","texto":""})", medio1},
      {Desenlace::fallo, R"({"etapa":5,"texto":""})", medio1},
      {Desenlace::fallo, R"(["listo"])", medio1},
      {Desenlace::fallo, R"("listo")", medio1},
  };
  // Rows with nullptr keep the optional empty, which differs from a parsed JSON null: it stands
  // for a run that wrote no line at all.
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.ultimo != nullptr ? caso.ultimo : "(ningún registro)");
    std::optional<json> ultimo;
    if (caso.ultimo != nullptr) ultimo = json::parse(caso.ultimo);
    EXPECT_EQ(describir(decidir_resultado(caso.desenlace, ultimo)), caso.esperado);
  }
}

// The progress files of these runs land in a folder of the test's own; helpers and a stand-in pkexec
// are scripts in another.
class Preparar : public ::testing::Test {
 protected:
  // A stand-in helper: finds the progress file after --progreso, records its arguments, then runs
  // `cuerpo`, where $progreso names the file.
  std::filesystem::path ayudante(const std::string& cuerpo) {
    // The counter gives every helper of a test its own script, so rows of a table do not overwrite
    // each other's. The files with the received arguments and the permissions are shared by them
    // and hold what the latest run wrote.
    const auto ruta = guiones_ / ("ayudante-" + std::to_string(++ayudantes_));
    // The order inside the script matters. The arguments are saved first, because the loop uses
    // them up with shift; the file's mode is read before `cuerpo` runs. printf writes one line per
    // argument, so an argument with a newline would look like two. If `cuerpo` has no exit, the
    // status of its last command is the helper's exit code.
    prueba::escribir_archivo(
        ruta,
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > '" +
            argumentos_recibidos().string() +
            "'\n"
            "progreso=''\n"
            "while [ $# -gt 0 ]; do [ \"$1\" = --progreso ] && progreso=\"$2\"; shift; done\n"
            "stat -c %a \"$progreso\" > '" +
            (guiones_ / "permisos").string() + "'\n" + cuerpo + "\n");
    ::chmod(ruta.c_str(), 0755);
    return ruta;
  }

  // Written with a truncating redirection at each start of a helper, so it must be read before the
  // next run.
  std::filesystem::path argumentos_recibidos() const { return guiones_ / "argumentos"; }

  // Runs `preparar` with `ejecutable` as the helper, started directly (or through pkexec when
  // `ya_administrador` is false), and keeps the events it sent.
  Resultado<void> preparar_con(const std::filesystem::path& ejecutable, bool ya_administrador = true,
                               const std::string& origen = "/imagen.iso",
                               const std::optional<std::string>& sha256 = std::nullopt,
                               const std::vector<std::string>& discos = {"sdz"}) {
    // Just three fields are replaced; the others, such as the list of running jobs, keep their
    // defaults.
    EntornoPreparar entorno;
    entorno.ruta_ejecutable = [ejecutable]() -> Resultado<std::filesystem::path> { return ejecutable; };
    // The real launcher is used, so these tests go through actual processes and exit codes. The
    // flag is what selects a direct start or the pkexec found in PATH.
    entorno.lanzar = [ya_administrador](const std::filesystem::path& p, const std::vector<std::string>& a) {
      return plataforma::lanzar_elevado(p, a, ya_administrador);
    };
    // A short interval between readings of the progress file. A helper's pause of 0.2 seconds
    // covers about twenty of them, which is what the test of split lines needs.
    entorno.intervalo = std::chrono::milliseconds(10);
    // The records are kept as compact text. nlohmann::json sorts the keys of an object, so
    // expected strings must list them alphabetically: "disco", "etapa", "hecho", "total".
    return preparar(
        Modo::copia, origen, discos, sha256, [this](const json& r) { eventos_.push_back(r.dump()); },
        entorno);
  }

  // Lists the direct entries of the folder TMPDIR points to. An empty answer after a run proves
  // that the progress file, the request to stop and any folder made for them were removed.
  std::vector<std::filesystem::path> archivos_temporales() const {
    return {std::filesystem::directory_iterator(temporal_.ruta()), std::filesystem::directory_iterator()};
  }

  // Must be declared before tmpdir_, whose initialiser reads its path. Members are destroyed in
  // reverse order, so the variable's object goes first and the folder after it.
  CarpetaTemporal temporal_;
  // Kept apart from temporal_ so that the scripts and what they record do not count as leftovers
  // of a run.
  CarpetaTemporal guiones_;
  Sustitutos sustitutos_;
  // Sends the temporary files of the run to temporal_, where archivos_temporales can see them.
  VariableEntorno tmpdir_{"TMPDIR", temporal_.ruta().string()};
  // Without network settings or a language in the window's environment the helper's command line has
  // no network or language flags; empty values count as unset.
  std::vector<std::unique_ptr<VariableEntorno>> sin_red_ = [] {
    std::vector<std::unique_ptr<VariableEntorno>> v;
    for (const char* n : {"SSL_CERT_FILE", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy", "HTTPS_PROXY",
                          "https_proxy", "HTTP_PROXY", "http_proxy", "LC_ALL", "LC_MESSAGES", "LANG"})
      v.push_back(std::make_unique<VariableEntorno>(n, ""));
    return v;
  }();
  // Records in order of arrival. preparar_con appends and does not clear, so a test that runs it
  // several times and checks the events has to empty this first.
  std::vector<std::string> eventos_;
  int ayudantes_ = 0;
};

// Follows the decision table through real scripts: what the helper writes, how it exits, and what
// the caller is told.
TEST_F(Preparar, CadaFilaDeLaTablaDeResultados) {
  const std::string codigo = "FALLO: No se pudo iniciar la grabación (código ";
  // The last two rows show what the launch keeps of the exit code. "exit 2" is reported as code 1,
  // because the outcome only distinguishes success, failure and refusal. "exit 0" with no record
  // warns of a half-written pendrive, since the helper may have done its work.
  const std::pair<std::string, std::string> casos[] = {
      // The final record decides, whatever the exit code.
      {R"(printf '%s\n' '{"etapa":"listo","texto":""}' >> "$progreso"; exit 1)", "ÉXITO"},
      {R"(printf '%s\n' '{"etapa":"error","texto":"Ese disco ya no está."}' >> "$progreso"; exit 0)",
       "FALLO: Ese disco ya no está."},
      {R"(printf '%s\n' '{"etapa":"error","texto":12}' >> "$progreso"; exit 1)", "FALLO: Error"},
      // Killed while writing: a count record last.
      {R"(printf '%s\n' '{"etapa":"escribiendo","hecho":4,"total":8}' >> "$progreso"; exit 1)",
       codigo + "1): el pendrive puede haber quedado a medio escribir."},
      {"exit 0", codigo + "0): el pendrive puede haber quedado a medio escribir."},
      {"exit 2", codigo + "1): no se tocó el pendrive."},
  };
  for (const auto& [cuerpo, esperado] : casos) {
    SCOPED_TRACE(cuerpo);
    EXPECT_EQ(describir(preparar_con(ayudante(cuerpo))), esperado);
    // The mode was read by the helper itself, so it is the one in force while the run is going on,
    // not one set afterwards.
    EXPECT_THAT(lineas(guiones_ / "permisos"), ElementsAre("600"));
    EXPECT_THAT(archivos_temporales(), IsEmpty());
  }
}

TEST_F(Preparar, FormatearLanzaAlAyudanteSinImagenYSuRegistroFinalDecide) {
  EntornoPreparar entorno;
  // There is no exit in this script, so the status is that of printf, and the final record agrees
  // with it.
  const auto ejecutable = ayudante(R"(printf '%s\n' '{"etapa":"listo","texto":""}' >> "$progreso")");
  entorno.ruta_ejecutable = [ejecutable]() -> Resultado<std::filesystem::path> { return ejecutable; };
  entorno.lanzar = [](const std::filesystem::path& p, const std::vector<std::string>& a) {
    return plataforma::lanzar_elevado(p, a, true);
  };
  entorno.intervalo = std::chrono::milliseconds(10);
  // Called directly because preparar_con fixes the mode to copia.
  EXPECT_EQ(describir(preparar(
                Modo::formatear, "", {"sdz"}, std::nullopt,
                [this](const json& r) { eventos_.push_back(r.dump()); }, entorno)),
            "ÉXITO");
  const auto recibidos = lineas(argumentos_recibidos());
  // Six known arguments plus the path of the progress file, whose name changes from run to run. A
  // count of 7 also shows that neither --origen nor --sha256 was added.
  ASSERT_EQ(recibidos.size(), 7u);
  EXPECT_THAT(std::vector(recibidos.begin(), recibidos.begin() + 6),
              ElementsAre("--ayudante", "--modo", "formatear", "--disco", "sdz", "--progreso"));
  EXPECT_THAT(eventos_, ElementsAre(R"({"etapa":"listo","texto":""})"));
  EXPECT_THAT(archivos_temporales(), IsEmpty());
}

TEST_F(Preparar, LosRegistrosLleganEnOrdenYLosUltimosAntesDeLaRespuesta) {
  // A burst, a pause that spans several readings, a line written in two pieces, and the last records
  // right before the helper ends.
  const auto ejecutable = ayudante(R"(
i=0; while [ $i -lt 100 ]; do printf '{"etapa":"escribiendo","hecho":%d,"total":200}\n' $i >> "$progreso"; i=$((i+1)); done
sleep 0.2
printf '{"etapa":"terminando","te' >> "$progreso"
sleep 0.2
printf 'xto":"Terminando de grabar (no lo desconectes)…"}\n' >> "$progreso"
i=100; while [ $i -lt 200 ]; do printf '{"etapa":"escribiendo","hecho":%d,"total":200}\n' $i >> "$progreso"; i=$((i+1)); done
printf '%s\n' '{"etapa":"listo","texto":""}' >> "$progreso"
exit 0)");
  // Stops the test if the run failed, since the long comparison below would then only add noise.
  ASSERT_EQ(describir(preparar_con(ejecutable)), "ÉXITO");

  // The expected stream has 100 + 1 + 100 + 1 = 202 records. The one written in two halves must
  // appear once and whole: the first readings find '{"etapa":"terminando","te' without a newline,
  // and that piece has to wait for the rest.
  std::vector<std::string> esperados;
  for (int i = 0; i < 100; ++i)
    esperados.push_back(json{{"etapa", "escribiendo"}, {"hecho", i}, {"total", 200}}.dump());
  esperados.push_back(R"({"etapa":"terminando","texto":"Terminando de grabar (no lo desconectes)…"})");
  for (int i = 100; i < 200; ++i)
    esperados.push_back(json{{"etapa", "escribiendo"}, {"hecho", i}, {"total", 200}}.dump());
  esperados.push_back(R"({"etapa":"listo","texto":""})");
  // Comparing whole vectors catches lost, repeated and reordered records alike. As preparar has
  // already returned, it also proves that the 101 records written just before the helper's exit
  // were delivered before the answer.
  EXPECT_EQ(eventos_, esperados);
  EXPECT_THAT(archivos_temporales(), IsEmpty());
}

// Checks that no step joins the command line into one string that a shell would split again.
TEST_F(Preparar, LosArgumentosLleganUnoAUnoTambienPorPkexec) {
  // Blanks, double quotes and a backslash are characters a shell would split on or remove if the
  // path went through it unquoted.
  const std::string origen = R"(/media/mi "usb"/imagen con blancos\.iso)";
  const std::string digesto(64, 'F');
  // Runs the command it is given with its arguments untouched, as a granted permission would, but
  // under the same user and with the same environment.
  sustitutos_.poner("pkexec", "exec \"$@\"");
  for (const bool ya_administrador : {true, false}) {
    // The empty origin must arrive as an empty argument of its own. If it were dropped, "--disco"
    // would move into its place and the helper would read the flags wrongly.
    for (const std::string& valor : {origen, std::string()}) {
      SCOPED_TRACE(valor + (ya_administrador ? " (directo)" : " (pkexec)"));
      ASSERT_EQ(
          describir(preparar_con(ayudante(R"(printf '%s\n' '{"etapa":"listo","texto":""}' >> "$progreso")"),
                                 ya_administrador, valor, digesto)),
          "ÉXITO");
      const auto recibidos = lineas(argumentos_recibidos());
      // Four fixed arguments, the origin, three more, the progress path and the two of the digest:
      // 4 + 1 + 3 + 1 + 2 = 11. The indices used below depend on this count.
      ASSERT_EQ(recibidos.size(), 11u);
      EXPECT_EQ(std::vector<std::string>(recibidos.begin(), recibidos.begin() + 4),
                (std::vector<std::string>{"--ayudante", "--modo", "copia", "--origen"}));
      EXPECT_EQ(recibidos[4], valor);
      EXPECT_EQ(std::vector<std::string>(recibidos.begin() + 5, recibidos.begin() + 8),
                (std::vector<std::string>{"--disco", "sdz", "--progreso"}));
      // rfind with position 0 can match at the very start alone, so this is a test of the prefix;
      // the rest of the name varies with the run.
      EXPECT_EQ(recibidos[8].rfind((temporal_.ruta() / "vorlane-usb-").string(), 0), 0u) << recibidos[8];
      EXPECT_EQ(std::vector<std::string>(recibidos.begin() + 9, recibidos.end()),
                (std::vector<std::string>{"--sha256", digesto}));
    }
  }
}

// Several pendrives go to one helper run, one --disco each in order; every record reaches the page with
// its "disco" key, and the run's last line, the summary, decides as a single pendrive's final record does.
TEST_F(Preparar, VariosPendrivesEnUnaSolaCorridaYElResumenDecide) {
  // Both pendrives reach a final stage here, one with success and one with an error, yet neither
  // settles the run, because the summary is written after them. The newline at the end separates
  // this block from the summary's command.
  const std::string por_disco = R"(
printf '%s\n' '{"disco":"sdb","etapa":"escribiendo","hecho":1,"total":2}' >> "$progreso"
printf '%s\n' '{"disco":"sdc","etapa":"escribiendo","hecho":2,"total":2}' >> "$progreso"
printf '%s\n' '{"disco":"sdc","etapa":"listo","texto":""}' >> "$progreso"
printf '%s\n' '{"disco":"sdb","etapa":"error","texto":"El pendrive ya no está conectado."}' >> "$progreso"
)";
  // Both helpers exit with 1, so the opposite results can come only from the summary line. One
  // finished pendrive of two is enough for it to say "listo".
  const std::pair<std::string, std::string> casos[] = {
      {R"(printf '%s\n' '{"etapa":"listo","texto":"1 de 2 pendrives listos"}' >> "$progreso"; exit 1)",
       "ÉXITO"},
      {R"(printf '%s\n' '{"etapa":"error","texto":"Ningún pendrive quedó listo."}' >> "$progreso"; exit 1)",
       "FALLO: Ningún pendrive quedó listo."},
  };
  for (const auto& [resumen, esperado] : casos) {
    SCOPED_TRACE(resumen);
    // Without this the second row would find ten events instead of five.
    eventos_.clear();
    // The disks go in as sdc, sdb, the reverse of their alphabetical order, so a sorted command
    // line would be noticed.
    EXPECT_EQ(describir(preparar_con(ayudante(por_disco + resumen), true, "/imagen.iso", std::nullopt,
                                     {"sdc", "sdb"})),
              esperado);
    const auto recibidos = lineas(argumentos_recibidos());
    // A lower limit, because the progress path follows and identity flags may be added if the
    // machine has disks with these names. The first ten arguments do not depend on that.
    ASSERT_GE(recibidos.size(), 10u);
    EXPECT_THAT(std::vector(recibidos.begin(), recibidos.begin() + 10),
                ElementsAre("--ayudante", "--modo", "copia", "--origen", "/imagen.iso", "--disco", "sdc",
                            "--disco", "sdb", "--progreso"));
    // Four records of the pendrives plus the summary. Positions 0 and 3 are the first and the last
    // that carry "disco".
    ASSERT_EQ(eventos_.size(), 5u);
    EXPECT_EQ(eventos_[0], R"({"disco":"sdb","etapa":"escribiendo","hecho":1,"total":2})");
    EXPECT_EQ(eventos_[3], R"({"disco":"sdb","etapa":"error","texto":"El pendrive ya no está conectado."})");
    EXPECT_THAT(archivos_temporales(), IsEmpty());
  }
}

// The window's language reaches the helper as a flag after the others, since pkexec clears the
// environment.
TEST_F(Preparar, ElIdiomaDeLaVentanaLlegaAlAyudante) {
  // This pkexec keeps the environment, so it is the argument list, and not a variable the helper
  // inherits, that shows the language was passed.
  sustitutos_.poner("pkexec", "exec \"$@\"");
  // Set after the fixture emptied LANG, so it wins for this test; LC_ALL and LC_MESSAGES stay
  // empty and do not take precedence.
  const VariableEntorno idioma("LANG", "es_ES.UTF-8");
  ASSERT_EQ(describir(preparar_con(ayudante(R"(printf '%s\n' '{"etapa":"listo","texto":""}' >> "$progreso")"),
                                   false)),
            "ÉXITO");
  const auto recibidos = lineas(argumentos_recibidos());
  // The plain command line has nine arguments, 4 + 1 + 3 + 1, so the language flag and its value
  // are at positions 9 and 10.
  ASSERT_EQ(recibidos.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(recibidos.begin() + 9, recibidos.end()),
            (std::vector<std::string>{"--idioma", "es_ES.UTF-8"}));
}

// Stopping a listed run creates the request file beside the progress file; the helper's answer to it
// is the result, and both files are gone afterwards. A stand-in helper waits for the request.
TEST_F(Preparar, CancelarCreaElPedidoJuntoAlProgresoYLoBorraAlFinal) {
  // The script derives the request's name from the progress file by changing the ending, which is
  // the agreement between window and helper. It waits at most 600 × 0.05 = 30 seconds, so a
  // request that does not come ends in a failed check and not in an endless wait. The raw string
  // is cut in two to insert the path for the permissions.
  const auto ejecutable = ayudante(R"(
pedido="${progreso%.jsonl}.cancelar"
i=0; while [ ! -f "$pedido" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
stat -c %a "$pedido" > ')" + (guiones_ / "permisos-pedido").string() +
                                   R"('
printf '%s\n' '{"etapa":"error","texto":"Grabación cancelada: el pendrive quedó a medio escribir; vuelve a prepararlo antes de usarlo."}' >> "$progreso")");
  TrabajosEnCurso trabajos;
  // With no run on the list there is nothing to stop, and the call says so by returning false; the
  // thread below relies on that answer to try again.
  EXPECT_FALSE(trabajos.cancelar_todo());
  EntornoPreparar entorno;
  entorno.ruta_ejecutable = [ejecutable]() -> Resultado<std::filesystem::path> { return ejecutable; };
  entorno.lanzar = [](const std::filesystem::path& p, const std::vector<std::string>& a) {
    return plataforma::lanzar_elevado(p, a, true);
  };
  entorno.intervalo = std::chrono::milliseconds(10);
  // The list is handed over by address and stays the caller's, so it has to outlive the call to
  // preparar.
  entorno.trabajos = &trabajos;
  // preparar blocks the test's thread until the helper ends, so the request must come from another
  // one. That thread cannot know when the run is listed, hence the retries every 10 ms until
  // cancelar_todo returns true.
  std::jthread pedir([&trabajos](const std::stop_token& fin) {
    while (!fin.stop_requested() && !trabajos.cancelar_todo())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  const auto resultado = preparar(
      Modo::copia, "/imagen.iso", {"sdz"}, std::nullopt, [](const json&) {}, entorno);
  // The stop request comes before the join: if the run had ended without being cancelled, the loop
  // would go on and the join would not return.
  pedir.request_stop();
  pedir.join();
  EXPECT_EQ(describir(resultado),
            "FALLO: Grabación cancelada: el pendrive quedó a medio escribir; vuelve a prepararlo antes de "
            "usarlo.");
  EXPECT_THAT(lineas(guiones_ / "permisos-pedido"), ElementsAre("600"));
  // The run takes itself off the list before preparar returns, so a later request to stop finds
  // nothing.
  EXPECT_FALSE(trabajos.hay_trabajos());
  EXPECT_THAT(archivos_temporales(), IsEmpty());
}

TEST_F(Preparar, ElRechazoDePkexecNoArrancaElAyudante) {
  // Exit code 126 is what the launcher reads as the person's refusal. The body does not run its
  // arguments, so the helper cannot start through it.
  sustitutos_.poner("pkexec", "exit 126");
  // Leaves a mark if it is ever run; the missing mark is the proof, since the message alone would
  // not show it.
  const auto ejecutable = ayudante("touch '" + (guiones_ / "arrancado").string() + "'");
  EXPECT_EQ(describir(preparar_con(ejecutable, false)), "FALLO: " + kRechazo);
  EXPECT_FALSE(std::filesystem::exists(guiones_ / "arrancado"));
  EXPECT_THAT(archivos_temporales(), IsEmpty());
}

// Covers the two failures before the launch. In both the system's own error text reaches the
// caller, no event is sent and nothing stays on disk.
TEST_F(Preparar, SinArchivoDeProgresoOSinEjecutableNoSeLanzaNada) {
  // Atomic because the launch may run on a thread other than the test's.
  std::atomic<int> lanzamientos = 0;
  EntornoPreparar entorno;
  entorno.lanzar = [&](const std::filesystem::path&, const std::vector<std::string>&) {
    ++lanzamientos;
    return Desenlace::exito;
  };
  const auto sin_eventos = [](const json&) { ADD_FAILURE() << "no event expected"; };

  {
    // Points TMPDIR to a folder that does not exist, so the progress file cannot be created. The
    // inner block limits this to one call, and the next failure then has a different cause.
    VariableEntorno sin_carpeta("TMPDIR", (temporal_ / "no-existe").string());
    EXPECT_EQ(describir(preparar(Modo::copia, "/x.iso", {"sdz"}, std::nullopt, sin_eventos, entorno)),
              "FALLO: No such file or directory (os error 2)");
  }
  // Now the executable's path is what fails. If a progress file was made before that was known,
  // the last check of the test requires it to be gone too.
  entorno.ruta_ejecutable = []() -> Resultado<std::filesystem::path> {
    return fallo("Permission denied (os error 13)");
  };
  EXPECT_EQ(describir(preparar(Modo::windows, "/x.iso", {"sdz"}, std::nullopt, sin_eventos, entorno)),
            "FALLO: Permission denied (os error 13)");
  EXPECT_EQ(lanzamientos, 0);
  EXPECT_THAT(archivos_temporales(), IsEmpty());
}

// The progress file and the request to stop live where no other user can have made a file of their
// name first: the user's runtime folder when it is private, else a private folder made for the run.
TEST_F(Preparar, ElArchivoDeProgresoEnUnaCarpetaQueSoloElUsuarioToca) {
  const auto privada = temporal_ / "run-privada";
  const auto abierta = temporal_ / "run-abierta";
  std::filesystem::create_directory(privada);
  // Permissions are set in a separate step because create_directory is subject to the umask, which
  // could otherwise take bits away, most of all from the open folder.
  std::filesystem::permissions(privada, std::filesystem::perms::owner_all);
  std::filesystem::create_directory(abierta);
  std::filesystem::permissions(abierta, std::filesystem::perms::all);
  struct Caso {
    std::string xdg;
    bool en_privada;  // the file in `privada`; else in a folder of its own under the temporary folder
  };
  // One value qualifies: an absolute path to a folder for the owner alone. An empty value, a
  // folder open to all and the relative path "run" each lead to a folder made for the run.
  const Caso casos[] = {{privada.string(), true}, {"", false}, {abierta.string(), false}, {"run", false}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.xdg);
    VariableEntorno xdg("XDG_RUNTIME_DIR", caso.xdg);
    std::filesystem::path progreso;
    // Filled in by the launch function and read after preparar returns, by which time a folder
    // made for the run no longer exists.
    std::filesystem::perms permisos_carpeta{};
    EntornoPreparar entorno;
    entorno.ruta_ejecutable = []() -> Resultado<std::filesystem::path> {
      return std::filesystem::path("/x");
    };
    // The only moment to look at the folder is while the run is going on. Position 8 is the
    // progress path: four fixed arguments, the origin, "--disco", "sdz" and "--progreso" come
    // before it.
    entorno.lanzar = [&](const std::filesystem::path&, const std::vector<std::string>& argumentos) {
      progreso = argumentos[8];
      permisos_carpeta = std::filesystem::status(progreso.parent_path()).permissions();
      return Desenlace::exito;
    };
    (void)preparar(
        Modo::copia, "/x.iso", {"sdz"}, std::nullopt, [](const json&) {}, entorno);
    if (caso.en_privada) {
      EXPECT_EQ(progreso.parent_path(), privada);
    } else {
      // The fallback has two levels, temporary folder, own folder and file, so the temporary
      // folder is two parents up. The own folder has mode 0700, which keeps other users from
      // placing anything in it.
      EXPECT_EQ(progreso.parent_path().parent_path(), temporal_.ruta());
      EXPECT_TRUE(progreso.parent_path().filename().string().starts_with("vorlane-usb-")) << progreso;
      EXPECT_EQ(permisos_carpeta, std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(progreso.filename().string().starts_with("vorlane-usb-")) << progreso;
    EXPECT_FALSE(std::filesystem::exists(progreso));
    // A folder made for the run must go with the file. The runtime folder is not the run's to
    // delete, so in that row this check does not apply.
    EXPECT_FALSE(std::filesystem::exists(progreso.parent_path()) && !caso.en_privada);
  }
  // remove throws on a folder that is not empty, so a file left in either of them would fail the
  // test here. Once they are gone, the last line checks the rest of the temporary folder.
  std::filesystem::remove(privada);
  std::filesystem::remove(abierta);
  EXPECT_THAT(archivos_temporales(), IsEmpty());
}

// Covers the case of no outcome, the first row of the decision table, as it arises in practice: an
// exception inside the launch.
TEST_F(Preparar, UnHiloDeLanzamientoQueTerminaMalEsElAyudanteCerrado) {
  EntornoPreparar entorno;
  entorno.ruta_ejecutable = []() -> Resultado<std::filesystem::path> {
    return std::filesystem::path("/no/importa");
  };
  // The stream is a temporary that closes at the end of its statement, so the record is in the
  // file before the exception is thrown.
  entorno.lanzar = [](const std::filesystem::path&, const std::vector<std::string>& argumentos) -> Desenlace {
    // Even with a final success record in the file, no outcome means the helper closed.
    std::ofstream(argumentos[8], std::ios::app) << R"({"etapa":"listo","texto":""})" << '\n';
    throw std::runtime_error("hilo perdido");
  };
  std::vector<std::string> eventos;
  EXPECT_EQ(describir(preparar(
                Modo::copia, "/x.iso", {"sdz"}, std::nullopt,
                [&](const json& r) { eventos.push_back(r.dump()); }, entorno)),
            "FALLO: el ayudante se cerró");
  // The record is still delivered although it does not decide: relaying and deciding are separate
  // steps.
  EXPECT_THAT(eventos, ElementsAre(R"({"etapa":"listo","texto":""})"));
  EXPECT_THAT(archivos_temporales(), IsEmpty());
}

// Checks how exit codes turn into outcomes, with a small program that exits with the code given as
// its argument.
TEST(LanzarElevado, ElCodigoDePkexecDaElDesenlace) {
  CarpetaTemporal carpeta;
  const auto programa = carpeta / "programa";
  prueba::escribir_archivo(programa, "#!/bin/sh\nexit \"$1\"\n");
  ::chmod(programa.c_str(), 0755);
  struct Caso {
    const char* pkexec;  // body of the stand-in, or nullptr for no pkexec at all
    const char* codigo_programa;
    Desenlace esperado;
  };
  // The first three rows let the program run and pass its code on. In the others it does not run,
  // so its "0" must not count: 126 is a refusal, while 127, a death by signal and a pkexec that
  // cannot be found are plain failures.
  const Caso casos[] = {
      {"exec \"$@\"", "0", Desenlace::exito}, {"exec \"$@\"", "1", Desenlace::fallo},
      {"exec \"$@\"", "2", Desenlace::fallo}, {"exit 126", "0", Desenlace::rechazo},
      {"exit 127", "0", Desenlace::fallo},    {"kill -9 $$", "0", Desenlace::fallo},
      {nullptr, "0", Desenlace::fallo},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.pkexec != nullptr ? caso.pkexec : "(sin pkexec)");
    // The row with nullptr needs a PATH where no pkexec is found, not even the machine's own; the
    // flag is true for that row alone.
    Sustitutos sustitutos(caso.pkexec == nullptr);
    if (caso.pkexec != nullptr) sustitutos.poner("pkexec", caso.pkexec);
    EXPECT_EQ(plataforma::lanzar_elevado(programa, {caso.codigo_programa}, false), caso.esperado);
  }
  // Already with the rights: started directly, pkexec is never asked.
  Sustitutos sustitutos;
  // A pkexec that refuses is a trap here: if it were asked, the two calls below would give rechazo
  // and not exito and fallo.
  sustitutos.poner("pkexec", "exit 126");
  EXPECT_EQ(plataforma::lanzar_elevado(programa, {"0"}, true), Desenlace::exito);
  EXPECT_EQ(plataforma::lanzar_elevado(programa, {"1"}, true), Desenlace::fallo);
  // A program that cannot be started is reported as a failure, not as an exception.
  EXPECT_EQ(plataforma::lanzar_elevado(carpeta / "no-existe", {}, true), Desenlace::fallo);
}

TEST(CrearArchivoProgreso, SoloParaEsteUsuarioYNuncaAtravesDeUnEnlace) {
  CarpetaTemporal carpeta;
  // Uses lstat, so a link would show its own mode and not its target's. The mask 07777 removes the
  // file type and keeps the permission bits, including setuid, setgid and sticky.
  const auto permisos = [](const std::filesystem::path& ruta) {
    struct stat estado {};
    ::lstat(ruta.c_str(), &estado);
    return estado.st_mode & 07777;
  };

  const auto nuevo = carpeta / "nuevo.jsonl";
  ASSERT_TRUE(plataforma::crear_archivo_progreso(nuevo).has_value());
  EXPECT_EQ(permisos(nuevo), 0600u);

  // One of that name is emptied and closed to others.
  const auto viejo = carpeta / "viejo.jsonl";
  // The old content is a success record. If it survived, a reader of the file could take it for
  // the result of the new run.
  prueba::escribir_archivo(viejo, "{\"etapa\":\"listo\",\"texto\":\"\"}\n");
  ::chmod(viejo.c_str(), 0666);
  ASSERT_TRUE(plataforma::crear_archivo_progreso(viejo).has_value());
  EXPECT_EQ(prueba::leer_archivo(viejo), "");
  EXPECT_EQ(permisos(viejo), 0600u);

  // A symbolic link is refused and its target left alone; so is a FIFO, without waiting for a reader.
  const auto destino = carpeta / "destino";
  prueba::escribir_archivo(destino, "intacto");
  std::filesystem::create_symlink(destino, carpeta / "enlace.jsonl");
  auto creado = plataforma::crear_archivo_progreso(carpeta / "enlace.jsonl");
  ASSERT_FALSE(creado.has_value());
  // The text of errno 40 on Linux, ELOOP, which open gives when O_NOFOLLOW meets a symbolic link
  // as the last part of the path.
  EXPECT_EQ(creado.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(prueba::leer_archivo(destino), "intacto");

  // Opening a FIFO just for writing blocks until somebody reads, so an implementation that waited
  // would hang the test at the next line.
  ASSERT_EQ(::mkfifo((carpeta / "fifo.jsonl").c_str(), 0600), 0);
  EXPECT_FALSE(plataforma::crear_archivo_progreso(carpeta / "fifo.jsonl").has_value());

  // Only root may give a file to another user, so without those rights this part is left out.
  if (::geteuid() == 0) {
    const auto ajeno = carpeta / "ajeno.jsonl";
    prueba::escribir_archivo(ajeno, "");
    ASSERT_EQ(::chown(ajeno.c_str(), 65534, 65534), 0);
    creado = plataforma::crear_archivo_progreso(ajeno);
    ASSERT_FALSE(creado.has_value());
    // Root could open and change this file, so the error comes from comparing the owner and not
    // from the file's permissions.
    EXPECT_EQ(creado.error(), "Operation not permitted (os error 1)");
  }
}

// The built program as the helper, started directly (the tests run as root), on a loop device that a
// stand-in lsblk offers as a USB pendrive.
TEST(PrepararConElPrograma, GrabaLaImagenYEntregaCadaRegistroAntesDeLaRespuesta) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  CarpetaTemporal carpeta;
  Sustitutos sustitutos;
  VariableEntorno tmpdir("TMPDIR", carpeta.ruta().string());
  // 16 MiB, room enough for the 5 MiB image, so the run does not end for lack of space.
  constexpr std::uint64_t kTamanoDisco = 16 << 20;
  prueba::DispositivoBucle bucle(carpeta / "pendrive.img", kTamanoDisco, '\xEE');
  prueba::lsblk_que_lista(sustitutos, bucle.nombre(), kTamanoDisco);
  const std::string imagen = prueba::imagen_de(5 << 20, 3);
  prueba::escribir_archivo(carpeta / "imagen.img", imagen);

  EntornoPreparar entorno;
  // The path of the built program comes from the build as a macro. The interval is not changed in
  // this test, so it runs with the default one.
  entorno.ruta_ejecutable = []() -> Resultado<std::filesystem::path> {
    return std::filesystem::path(VORLANE_EJECUTABLE);
  };
  entorno.lanzar = [](const std::filesystem::path& p, const std::vector<std::string>& a) {
    return plataforma::lanzar_elevado(p, a, true);
  };
  std::vector<json> eventos;
  const auto resultado = preparar(
      Modo::copia, (carpeta / "imagen.img").string(), {bucle.nombre()}, std::nullopt,
      [&](const json& r) { eventos.push_back(r); }, entorno);
  ASSERT_EQ(describir(resultado), "ÉXITO");

  // The image is shorter than the disk, so only its first 5,242,880 bytes are compared; the rest
  // of the disk is not looked at.
  EXPECT_EQ(bucle.contenido().substr(0, imagen.size()), imagen);
  // The records in the order the helper wrote them: preparing, counts that only grow up to the
  // whole image, finishing, the read-back's counts up to the whole image again, and the success
  // record last, all delivered before the answer.
  ASSERT_GE(eventos.size(), 5u);
  EXPECT_EQ(eventos.front().dump(), R"({"etapa":"preparando","texto":"Preparando el pendrive…"})");
  EXPECT_EQ(eventos.back().dump(), R"({"etapa":"listo","texto":""})");
  const json terminando =
      json::parse(R"({"etapa":"terminando","texto":"Terminando de grabar (no lo desconectes)…"})");
  // This record splits the stream in two: counts of the writing before it and counts of the
  // read-back after it.
  const auto fin_escritura = std::ranges::find(eventos, terminando);
  // Must stop the test, because the position after it is used below and would lie beyond the end
  // if nothing was found.
  ASSERT_NE(fin_escritura, eventos.end());
  // Checks one stretch of counts. Equal neighbours are allowed, a drop is not, and the last count
  // must be the size of the image, 5,242,880. An empty stretch leaves 0 and fails, so a phase that
  // reports nothing is noticed.
  const auto cuentas_crecen = [&](auto desde, auto hasta, const std::string& etapa) {
    std::uint64_t anterior = 0;
    for (auto it = desde; it != hasta; ++it) {
      EXPECT_EQ((*it)["etapa"], etapa) << it->dump();
      EXPECT_GE((*it)["hecho"].template get<std::uint64_t>(), anterior);
      anterior = (*it)["hecho"].template get<std::uint64_t>();
    }
    EXPECT_EQ(anterior, imagen.size()) << etapa;
  };
  // Leaves out the first record, the preparation, and in the next call the last one, the success;
  // neither carries counts.
  cuentas_crecen(eventos.begin() + 1, fin_escritura, "escribiendo");
  cuentas_crecen(fin_escritura + 1, eventos.end() - 1, "verificando");
  // Nothing of the run is left in the temporary folder.
  std::vector<std::string> quedan;
  for (const auto& e : std::filesystem::directory_iterator(carpeta.ruta()))
    quedan.push_back(e.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before comparing.
  std::ranges::sort(quedan);
  EXPECT_THAT(quedan, ElementsAre("imagen.img", "pendrive.img"));
}

// An image stored on the chosen pendrive is refused in the window, before any password is asked
// and before the helper or its progress file exist.
TEST(PrepararConElPrograma, UnaImagenEnElMismoPendriveSeRechazaSinLanzarNada) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  CarpetaTemporal carpeta;
  // A folder apart from the one with the disk and the images, so that it can be required to stay
  // completely empty.
  CarpetaTemporal temporal;
  VariableEntorno tmpdir("TMPDIR", temporal.ruta().string());
  prueba::DispositivoBucle bucle(carpeta / "pendrive.img", 16 << 20);
  // The image has to lie on a mounted file system of the chosen device, since that link between
  // file and disk is what must be recognised.
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", bucle.ruta()});
  std::filesystem::create_directory(carpeta / "montado");
  prueba::ejecutar_o_lanzar("mount", {bucle.ruta(), (carpeta / "montado").string()});
  prueba::escribir_archivo(carpeta / "montado" / "imagen.iso", "imagen");
  prueba::escribir_archivo(carpeta / "fuera.iso", "imagen");

  std::atomic<int> lanzamientos = 0;
  EntornoPreparar entorno;
  // Does not need to exist: the launch function below only counts and starts nothing.
  entorno.ruta_ejecutable = []() -> Resultado<std::filesystem::path> {
    return std::filesystem::path("/no-existe");
  };
  entorno.lanzar = [&](const std::filesystem::path&, const std::vector<std::string>&) {
    ++lanzamientos;
    return Desenlace::exito;
  };
  const auto sin_eventos = [](const json&) {};
  // The two modes that read an image have to refuse it; the mode name in the message tells which
  // one failed.
  for (const Modo modo : {Modo::copia, Modo::windows}) {
    EXPECT_EQ(describir(preparar(modo, (carpeta / "montado" / "imagen.iso").string(), {bucle.nombre()},
                                 std::nullopt, sin_eventos, entorno)),
              "FALLO: La imagen está guardada en ese mismo pendrive. Cópiala a otra carpeta y vuelve a "
              "intentarlo. No se tocó nada.")
        << nombre_modo(modo);
  }
  EXPECT_EQ(lanzamientos, 0);
  EXPECT_TRUE(std::filesystem::is_empty(temporal.ruta()));
  // The same image elsewhere goes on to the helper.
  (void)preparar(Modo::copia, (carpeta / "fuera.iso").string(), {bucle.nombre()}, std::nullopt, sin_eventos,
                 entorno);
  // The counterpart of the refusals: same disk and same content, another location. It shows that
  // the count of 0 above came from where the image lies and not from a launch that could not
  // happen at all.
  EXPECT_EQ(lanzamientos, 1);
}

// The window's proxy and trusted roots reach the helper through its flags: a stand-in pkexec clears
// the environment as the real one does, and the image is streamed from the local server through the
// tunnelling proxy, whose roots only SSL_CERT_FILE names.
TEST(PrepararConElPrograma, ElAyudanteUsaElProxyYLosCertificadosDeLaVentana) {
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
  prueba::ServidorHttps servidor;
  CarpetaTemporal carpeta;
  Sustitutos sustitutos;
  sustitutos.poner("pkexec", "exec env -i PATH='" + sustitutos.carpeta().string() +
                                 ":/usr/sbin:/usr/bin:/sbin:/bin' \"$@\"");
  VariableEntorno tmpdir("TMPDIR", carpeta.ruta().string());
  VariableEntorno ca("SSL_CERT_FILE", servidor.ca().string());
  // Emptied so that a general proxy set on the machine does not interfere with the one under test.
  VariableEntorno sin_todos("ALL_PROXY", ""), sin_todos_minusculas("all_proxy", "");
  VariableEntorno proxy("HTTPS_PROXY", servidor.proxy());
  // A name that does not match the local server: the list is passed on, yet the download must
  // still go through the proxy.
  VariableEntorno sin_proxy("NO_PROXY", "ejemplo.invalid");
  VariableEntorno sin_proxy_minusculas("no_proxy", "");
  constexpr std::uint64_t kTamanoDisco = 16 << 20;
  prueba::DispositivoBucle bucle(carpeta / "pendrive.img", kTamanoDisco, '\xEE');
  prueba::lsblk_que_lista(sustitutos, bucle.nombre(), kTamanoDisco);
  // 3,146,240 bytes: a whole number of 512-byte sectors but not of MiB, so the last block of the
  // copy is a partial one at that scale.
  const std::string imagen = prueba::imagen_de((3 << 20) + 512, 5);
  servidor.poner("imagen.img", imagen);

  EntornoPreparar entorno;
  entorno.ruta_ejecutable = []() -> Resultado<std::filesystem::path> {
    return std::filesystem::path(VORLANE_EJECUTABLE);
  };
  entorno.lanzar = [](const std::filesystem::path& p, const std::vector<std::string>& a) {
    // The false makes the launch go through pkexec although the tests run as root; a direct start
    // would inherit the environment and prove nothing.
    return plataforma::lanzar_elevado(p, a, false);
  };
  std::vector<json> eventos;
  const auto resultado = preparar(
      Modo::copia, servidor.url("/f/imagen.img"), {bucle.nombre()}, prueba::sha256_de(imagen),
      [&](const json& r) { eventos.push_back(r); }, entorno);
  // On failure the last record is printed too, as it holds the helper's own explanation.
  ASSERT_EQ(describir(resultado), "ÉXITO") << (eventos.empty() ? "" : eventos.back().dump());
  EXPECT_EQ(bucle.contenido().substr(0, imagen.size()), imagen);
  // Exactly one line with the server's host and port: the connection went through the tunnel, and
  // the proxy saw one request for it.
  EXPECT_THAT(lineas(servidor.registro_proxy()),
              ElementsAre("127.0.0.1:" + std::to_string(servidor.puerto())));
}

// Turns the window's environment into flags, in the fixed order proxy, exceptions, certificates.
// What the helper would reject is left out without an error.
TEST(BanderasRed, SoloLoQueLaVentanaTieneYElAyudanteAcepta) {
  using Entorno = std::map<std::string, std::string>;
  using Banderas = std::vector<std::string>;
  const std::pair<Entorno, Banderas> casos[] = {
      {{}, {}},
      {{{"SSL_CERT_FILE", ""}, {"NO_PROXY", " "}}, {}},
      {{{"https_proxy", "http://proxy:3128"},
        {"NO_PROXY", "localhost, .interno"},
        {"SSL_CERT_FILE", "/etc/ca.pem"}},
       {"--proxy", "http://proxy:3128", "--sin-proxy", "localhost, .interno", "--certificados",
        "/etc/ca.pem"}},
      {{{"HTTP_PROXY", "proxy:3128"}}, {"--proxy", "http://proxy:3128"}},
      {{{"ALL_PROXY", "socks5h://usuario@proxy:1080"}}, {"--proxy", "socks5h://usuario@proxy:1080"}},
      // Forms the helper refuses are not passed: it would end before writing anything.
      {{{"ALL_PROXY", "socks4://proxy:1080"}}, {}},
      {{{"NO_PROXY", "a;b"}}, {}},
      {{{"SSL_CERT_FILE", "certificados/ca.pem"}}, {}},
  };
  for (const auto& [variables, esperado] : casos) {
    // Reads from the row's map and not from the process, so the machine's settings have no
    // influence. A missing variable gives nullopt and an empty one an empty string, which the code
    // under test must treat alike.
    const LeerEntorno entorno = [&](const char* v) -> std::optional<std::string> {
      auto it = variables.find(v);
      return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(banderas_red(entorno), esperado) << ::testing::PrintToString(esperado);
  }
}

// LC_ALL goes before LC_MESSAGES and that before LANG. The first non-empty one is chosen, and only
// then is its form checked.
TEST(BanderaIdioma, ElPrimeroQueRigeSiEsUnNombreDeIdioma) {
  using Entorno = std::map<std::string, std::string>;
  using Banderas = std::vector<std::string>;
  // The choice comes before the check, so LC_ALL=C.UTF-8 yields no flag even with a usable LANG. A
  // path, or a value with a blank and a further flag in it, is rejected whole and not trimmed to
  // its valid part.
  const std::pair<Entorno, Banderas> casos[] = {
      {{}, {}},
      {{{"LANG", "es_ES.UTF-8"}}, {"--idioma", "es_ES.UTF-8"}},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "pt_BR.utf8"}}, {"--idioma", "pt_BR.utf8"}},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "pt_BR.utf8"}, {"LC_ALL", "ca_ES@valencia"}},
       {"--idioma", "ca_ES@valencia"}},
      // Empty counts as unset, as the C library takes it.
      {{{"LANG", "es_MX.UTF-8"}, {"LC_ALL", ""}}, {"--idioma", "es_MX.UTF-8"}},
      // The one that rules is no locale name: nothing is passed, not a weaker one.
      {{{"LANG", "es_ES.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, {}},
      {{{"LANG", "/tmp/mi-idioma"}}, {}},
      {{{"LANG", "es_ES.UTF-8 --modo"}}, {}},
  };
  for (const auto& [variables, esperado] : casos) {
    const LeerEntorno entorno = [&](const char* v) -> std::optional<std::string> {
      auto it = variables.find(v);
      return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
    // Prints the variables on failure, because several rows expect the same empty list and could
    // not be told apart by it.
    EXPECT_EQ(bandera_idioma(entorno), esperado) << ::testing::PrintToString(variables);
  }
}

}  // namespace
}  // namespace vorlane
