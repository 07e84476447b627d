/*
 * Runs the code that starts outside tools against shell scripts that Sustitutos puts in their
 * place, and checks the text a caller gets back. describir turns a result into one string, the
 * output on success or the error after a prefix, so one comparison covers both outcomes. The first
 * tests settle the general rules of ejecutar: what it quotes, how a failed start differs from a
 * failed tool, what the child inherits and what a deadline does. The later ones check its callers,
 * which add arguments, a script file or a sentence around that same error text.
 */
#include "plataforma/herramientas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "plataforma/discos/listado.h"
#include "plataforma/instalacion.h"
#include "plataforma/proceso.h"
#include "plataforma/sistema.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane {
namespace {

using prueba::CarpetaTemporal;
using prueba::describir;
using prueba::Sustitutos;
using prueba::VariableEntorno;

// What describir puts before the error of a failed result; the expected texts in the tables start
// with it.
const std::string kError = "FALLO: ";

// On success the output comes back whole. On failure the message quotes the error output or, if
// that is blank, the standard output: the text is trimmed, its last four lines are taken and they
// are joined with blanks.
TEST(Ejecutar, SalidaYMensajeDeFalloSegunLoImpreso) {
  struct Caso {
    const char* que;
    const char* cuerpo;
    std::string esperado;
  };
  // Empty lines count among the four: a, two empty lines, b and c leave the two empty ones, b and
  // c, hence the three blanks after the colon. The byte \377 can't occur in UTF-8 and becomes
  // U+FFFD, which is EF BF BD.
  const Caso casos[] = {
      {"exito: la salida tal cual, sin recortar", "printf 'x\\r\\n'", "x\r\n"},
      {"exito: bytes no UTF-8 sustituidos", "printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b"},
      {"error en blanco: las cuatro ultimas de la salida",
       "printf '  \\n' >&2; printf 'a\\nb\\nc\\nd\\ne\\n'; exit 1", kError + "herramienta falló: b c d e"},
      {"nada impreso: termina en el blanco", "exit 5", kError + "herramienta falló: "},
      {"lineas vacias cuentan", "printf 'x\\n\\ny' >&2; exit 2", kError + "herramienta falló: x  y"},
      {"vacias entre las cuatro ultimas", "printf 'a\\n\\n\\nb\\nc\\n' >&2; exit 3",
       kError + "herramienta falló:   b c"},
      {"CR antes de LF se quita", "printf 'uno\\r\\ndos\\r\\n' >&2; exit 1",
       kError + "herramienta falló: uno dos"},
      {"el error manda sobre la salida", "echo salida; echo ' error ' >&2; exit 1",
       kError + "herramienta falló: error"},
      {"error no UTF-8", "printf '\\377\\n' >&2; exit 1", kError + "herramienta falló: \xEF\xBF\xBD"},
  };
  for (const auto& c : casos) {
    Sustitutos sustitutos;
    sustitutos.poner("herramienta", c.cuerpo);
    EXPECT_EQ(describir(ejecutar("herramienta", {})), c.esperado) << c.que;
  }
}

// When the tool can't be started there is no output to quote, so the message has another form and
// carries the system's own error text: ENOENT for a name that isn't found, EACCES for a file
// without execute permission.
TEST(Ejecutar, HerramientaQueNoArrancaNoEsUnFalloDeLaHerramienta) {
  Sustitutos sustitutos(/*solo=*/true);
  prueba::escribir_archivo(sustitutos.carpeta() / "sin-permiso", "#!/bin/sh\necho no\n");  // not executable
  EXPECT_EQ(describir(ejecutar("no-existe", {})),
            kError + "No se pudo ejecutar no-existe: " + plataforma::texto_error(ENOENT));
  EXPECT_EQ(describir(ejecutar("sin-permiso", {})),
            kError + "No se pudo ejecutar sin-permiso: " + plataforma::texto_error(EACCES));
}

// No shell may come between the caller and the tool: $HOME, * and ; would be expanded or run by
// one. The brackets make an empty argument visible as [] and show that the line break stays inside
// its argument.
TEST(Ejecutar, CadaArgumentoLlegaIntacto) {
  Sustitutos sustitutos;
  sustitutos.poner("eco", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  const std::vector<std::string> argumentos = {"",     "a b",  "\"q\"", "$HOME",
                                               "x\ny", "\\\\", "*",     "ñ; rm -rf /"};
  EXPECT_EQ(describir(ejecutar("eco", argumentos)),
            "[]\n[a b]\n[\"q\"]\n[$HOME]\n[x\ny]\n[\\\\]\n[*]\n[ñ; rm -rf /]\n");
}

// Both streams are read together: a tool that fills one pipe while the other is being waited on
// would otherwise never end.
TEST(Ejecutar, MuchaSalidaPorAmbosLados) {
  // The million bytes of errors come first, so a reader that waited for the standard output to end
  // would block here. As the tool succeeds, its error output is left out of the result.
  Sustitutos sustitutos;
  sustitutos.poner("ruidosa",
                   "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
                   "head -c 1000000 /dev/zero | tr '\\0' s\n"
                   "head -c 1000000 /dev/zero | tr '\\0' e >&2\n");
  const auto r = ejecutar("ruidosa", {});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not a million characters.
  EXPECT_TRUE(*r == std::string(1000000, 's')) << r->size() << " bytes";

  // Now the large error output belongs to the message. It has two lines, the run of e and fin,
  // which are joined with a blank; the limit is on lines, so the long one is not shortened.
  sustitutos.poner("ruidosa",
                   "head -c 1000000 /dev/zero | tr '\\0' s\n"
                   "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
                   "echo >&2; echo fin >&2; exit 1\n");
  const auto f = ejecutar("ruidosa", {});
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error() == "ruidosa falló: " + std::string(1000000, 'e') + " fin")
      << f.error().substr(0, 40) << "... (" << f.error().size() << " bytes)";
}

// The tool gets the null device as input, this process's environment, and none of its descriptors.
TEST(Ejecutar, ElHijoHeredaSoloLoQueDebe) {
  Sustitutos sustitutos;
  // Without close-on-exec this descriptor would survive into the tool unless the launcher closes
  // it, which is what the script's last line looks for by its number.
  const int heredable = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(heredable, 0);
  VariableEntorno variable("VORLANE_PRUEBA", "valor de prueba");
  sustitutos.poner("mundo",
                   "readlink /proc/self/fd/0\n"
                   "printf '%s\\n' \"$VORLANE_PRUEBA\"\n"
                   "if [ -e /proc/self/fd/" +
                       std::to_string(heredable) + " ]; then echo abierto; else echo cerrado; fi");
  EXPECT_EQ(describir(ejecutar("mundo", {})), "/dev/null\nvalor de prueba\ncerrado\n");
  ::close(heredable);
}

// Here a non-zero code is still a result and not an error, unlike in ejecutar. An end by signal is
// reported as 128 plus its number, as shells do: KILL gives 137 and TERM 143.
TEST(LanzarYEsperar, CodigoDeSalidaOSenal) {
  struct Caso {
    const char* cuerpo;
    int codigo;
  };
  const Caso casos[] = {{"exit 0", 0},
                        {"exit 7", 7},
                        {"exit 255", 255},
                        {"kill -KILL $$", 128 + 9},
                        {"kill -TERM $$", 128 + 15}};
  for (const auto& c : casos) {
    Sustitutos sustitutos;
    sustitutos.poner("fin", c.cuerpo);
    const auto r = plataforma::lanzar_y_esperar("fin", {});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->codigo, c.codigo) << c.cuerpo;
  }
}

// Whether the process `pid` has ended (gone, or a zombie waiting to be reaped), waiting for it to do so
// for a while: a process killed by a signal takes a moment to go.
bool termina(const std::string& pid) {
  // A thousand rounds of 10 ms, so about ten seconds at the least before giving up.
  for (int i = 0; i < 1000; ++i) {
    const auto stat = std::filesystem::path("/proc") / pid / "stat";
    std::error_code ec;
    if (!std::filesystem::exists(stat, ec)) return true;
    const std::string texto = prueba::leer_archivo(stat);
    // The line reads like "123 (sleep) Z 1 ...". The name in parentheses may itself hold blanks
    // and parentheses, so the state is looked for after the last ") ". A text without that mark
    // just leads to another round.
    const auto cierre = texto.rfind(") ");
    if (cierre != std::string::npos && texto.substr(cierre + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A tool that never answers is ended once its deadline has passed, together with what it started (a
// background sleep that keeps its output open, as a stuck helper process of the tool would), and the
// failure names the tool.
TEST(Ejecutar, UnaHerramientaQueNoRespondeSeDetieneConLoQueArranco) {
  CarpetaTemporal carpeta;
  Sustitutos sustitutos;
  const auto pids = carpeta / "pids";
  // $! is the process id of the background sleep, written to a file because the call returns only
  // an error, from which the test couldn't learn it.
  sustitutos.poner("colgada", "sleep 600 &\necho $! > '" + pids.string() + "'\necho empezando\nsleep 600");
  // The 300 ms limit is reported as 1 segundo, the least that texto_plazo shows here. What the
  // tool had already printed, empezando, is not part of the message.
  EXPECT_EQ(describir(ejecutar("colgada", {}, std::chrono::milliseconds(300))),
            kError + "colgada no respondió en 1 segundo: se lo detuvo.");
  // The sleep lasts 600 seconds and termina waits far less, so it can't pass by the sleep ending
  // on its own. recortar takes off the line break that echo wrote after the number.
  EXPECT_TRUE(termina(std::string(recortar(prueba::leer_archivo(pids)))));

  // Within its deadline a tool runs as ever.
  sustitutos.poner("rapida", "echo hecho");
  EXPECT_EQ(describir(ejecutar("rapida", {}, std::chrono::seconds(60))), "hecho\n");
}

// Every place that runs a tool runs it with a deadline: with the tools hanging and the deadlines made
// short for the test, the disk list, the partitioning and the split of the install image each end
// with the text that names their tool.
TEST(Ejecutar, CadaUsoDeUnaHerramientaTerminaSiNoResponde) {
  // Shortens the deadline for calls that don't let the test pass one. The destructor sets zero so
  // that the 300 ms don't stay in force for later tests, even if this one leaves early. Copying is
  // deleted because the end of a copy would reset the deadline too soon.
  struct PlazoCorto {
    PlazoCorto() { fijar_plazo_para_pruebas(std::chrono::milliseconds(300)); }
    ~PlazoCorto() { fijar_plazo_para_pruebas(std::chrono::milliseconds(0)); }
    PlazoCorto(const PlazoCorto&) = delete;
    PlazoCorto& operator=(const PlazoCorto&) = delete;
  } plazo_corto;
  CarpetaTemporal carpeta;
  Sustitutos sustitutos;
  struct Caso {
    const char* herramienta;
    // Turns the outcome into text, so that calls with different result types fit in one table.
    std::function<std::string()> usar;
  };
  const Caso casos[] = {
      {"lsblk",
       [] {
         const auto lista = listar_discos();
         return lista ? std::string("ÉXITO") : "FALLO: " + lista.error();
       }},
      {"parted", [] { return describir(plataforma::particionar_y_formatear("vorlaneprueba0", 1ULL << 30)); }},
      {"wimlib-imagex",
       [&] { return describir(plataforma::dividir_wim(carpeta / "install.wim", carpeta / "install.swm")); }},
  };
  for (const auto& c : casos) {
    sustitutos.poner(c.herramienta, "sleep 600");
    // Only a part is looked for, since each caller may put its own sentence around the text about
    // the deadline.
    EXPECT_THAT(c.usar(), ::testing::HasSubstr(c.herramienta +
                                               std::string(" no respondió en 1 segundo: se lo detuvo.")));
  }
}

// A tool that fails with its own (English) words: what the user reads is first the Spanish sentence
// that says what happened and what to do, then the tool's words as the detail.
TEST(Ejecutar, ElTextoDeUnaHerramientaVaTrasUnaFraseEnCastellano) {
  CarpetaTemporal carpeta;
  Sustitutos sustitutos;
  sustitutos.poner("losetup", "exit 1");
  prueba::escribir_archivo(carpeta / "win.iso", "no es una ISO");
  struct Caso {
    const char* herramienta;
    const char* errores;
    std::function<std::string()> usar;
    // Without the prefix, which is added when comparing.
    std::string esperado;
  };
  const Caso casos[] = {
      {"parted", "Error: Partition(s) on /dev/vorlaneprueba0 are being used.",
       [] { return describir(plataforma::particionar_y_formatear("vorlaneprueba0", 1ULL << 30)); },
       "No se pudo formatear el pendrive: el sistema no aceptó la nueva partición o el formato. "
       "Desconéctalo, "
       "vuelve a conectarlo y reintenta; si vuelve a pasar, prueba con otro pendrive. (Detalle: parted "
       "falló: "
       "Error: Partition(s) on /dev/vorlaneprueba0 are being used.)"},
      {"mount", "mount: /tmp/x: wrong fs type, bad option, bad superblock on /dev/loop9.",
       [&] {
         // montar works on the file already opened here, so archivo has to stay alive during the
         // call.
         auto archivo = plataforma::Archivo::abrir_lectura(carpeta / "win.iso");
         if (!archivo) return "FALLO: " + archivo.error();
         const auto iso = plataforma::IsoMontada::montar(*archivo, carpeta / "win.iso");
         return iso ? std::string("ÉXITO") : "FALLO: " + iso.error();
       },
       "No se pudo abrir la ISO para leer sus archivos: puede estar dañada o no ser una imagen de CD/DVD. "
       "Vuelve a descargarla o elige otra. No se tocó nada. (Detalle: mount falló: mount: /tmp/x: wrong fs "
       "type, bad option, bad superblock on /dev/loop9.)"},
      {"lsblk", "lsblk: failed to access sysfs directory: /sys/dev/block: Permission denied",
       [] {
         const auto lista = listar_discos();
         return lista ? std::string("ÉXITO") : "FALLO: " + lista.error();
       },
       "No se pudo leer la lista de discos del sistema: vuelve a intentarlo en un momento; si sigue igual, "
       "desconecta el pendrive y vuelve a conectarlo. (Detalle: lsblk falló: lsblk: failed to access sysfs "
       "directory: /sys/dev/block: Permission denied)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.herramienta);
    // The ISO is mounted from a loop device over the open file, which only root can attach.
    if (std::string_view(c.herramienta) == "mount" && ::geteuid() != 0) continue;
    // The words go between single quotes in the script, so a case must not contain an apostrophe.
    // The exit code doesn't appear in the expected texts.
    sustitutos.poner(c.herramienta, std::string("echo '") + c.errores + "' >&2; exit 32");
    EXPECT_EQ(c.usar(), kError + c.esperado);
  }
}

// Whole minutes are given in minutes and other times in seconds, so 60 seconds is 1 minuto but 90
// seconds stays 90 segundos. Less than a second counts as one, and one takes the singular.
TEST(PlazoDe, ElTextoDelPlazo) {
  struct Caso {
    std::chrono::milliseconds plazo;
    const char* texto;
  };
  const Caso casos[] = {{std::chrono::milliseconds(300), "1 segundo"},
                        {std::chrono::seconds(30), "30 segundos"},
                        {std::chrono::seconds(60), "1 minuto"},
                        {std::chrono::seconds(90), "90 segundos"},
                        {std::chrono::minutes(90), "90 minutos"}};
  for (const auto& c : casos) EXPECT_EQ(texto_plazo(c.plazo), c.texto);
}

// The script must arrive as a single argument after -Command, with its line breaks, quotes,
// backtick and $ untouched. A failure follows the same rule as any other tool run by ejecutar.
TEST(EjecutarPowershell, GuionIntactoComoValorDeCommand) {
  Sustitutos sustitutos;
  sustitutos.poner("powershell.exe", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  const std::string guion = "\n$x = \"a b\"\nWrite-Output 'c' `t $x\n";
  EXPECT_EQ(describir(ejecutar_powershell(guion)),
            "[-NoProfile]\n[-NonInteractive]\n[-ExecutionPolicy]\n[Bypass]\n[-Command]\n[" + guion + "]\n");

  sustitutos.poner("powershell.exe", "echo 'Get-CimInstance : Acceso denegado.' >&2; exit 1");
  EXPECT_EQ(describir(ejecutar_powershell("x")),
            kError + "powershell.exe falló: Get-CimInstance : Acceso denegado.");
}

// Sends the temporary folder of ejecutar_diskpart to one of the test's own, where the script's
// path can be worked out beforehand and checked afterwards.
class EjecutarDiskpart : public ::testing::Test {
 protected:
  // The name contains the id of the process that calls ejecutar_diskpart, which is this one. Being
  // predictable, it lets a test put something there first.
  std::filesystem::path ruta_guion() const {
    return temporal_ / ("vorlane-usb-" + std::to_string(plataforma::id_proceso()) + ".txt");
  }
  // A stand-in diskpart that shows its arguments and the script it was given.
  void poner_diskpart(const std::string& final = "") const {
    // final runs after the script has been shown, so a test can add more output and a failing
    // exit.
    sustitutos_.poner("diskpart.exe", "printf '%s|%s\\n' \"$1\" \"$2\"; cat \"$2\"\n" + final);
  }

  // The order matters: tmpdir_ takes its value from temporal_, which must be built first.
  // Destruction goes the other way, so the variable's guard ends before the folder does.
  CarpetaTemporal temporal_;
  VariableEntorno tmpdir_{"TMPDIR", temporal_.ruta().string()};
  Sustitutos sustitutos_;
};

TEST_F(EjecutarDiskpart, GuionEnArchivoTemporalQueLuegoDesaparece) {
  // What may already sit at the script's path: nothing, a leftover file, or a link planted there to
  // make the script overwrite something else.
  enum class Previo { nada, archivo, enlace };
  const auto objetivo = temporal_ / "objetivo";
  for (const auto previo : {Previo::nada, Previo::archivo, Previo::enlace}) {
    prueba::escribir_archivo(objetivo, "intacto");
    // The leftover has 34 bytes and the new script 32, so writing over it without emptying it
    // would leave two old bytes at the end, and cat would show them.
    if (previo == Previo::archivo)
      prueba::escribir_archivo(ruta_guion(), "un guion anterior mucho mas largo\n");
    // Writing through this link would change objetivo, which is why its contents are checked at
    // the end of each round.
    if (previo == Previo::enlace) std::filesystem::create_symlink(objetivo, ruta_guion());
    poner_diskpart();
    const std::string guion = "select disk 3\nclean\nrescan\nexit\n";
    EXPECT_EQ(describir(ejecutar_diskpart(guion)), "/s|" + ruta_guion().string() + "\n" + guion);
    // symlink_status looks at the link itself and not at its target, so even a link that points
    // nowhere would be noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ruta_guion())));
    EXPECT_EQ(prueba::leer_archivo(objetivo), "intacto");
  }
}

TEST_F(EjecutarDiskpart, FalloDeDiskpartConSuTextoEnLaSalida) {
  poner_diskpart("echo; echo 'DiskPart ha encontrado un error: Acceso denegado.'; exit 1");
  EXPECT_EQ(describir(ejecutar_diskpart("rescan\nexit\n")),
            kError + "diskpart.exe falló: rescan exit  DiskPart ha encontrado un error: Acceso denegado.");
  // The script file has to go after a failure too.
  EXPECT_FALSE(std::filesystem::exists(ruta_guion()));
}

TEST_F(EjecutarDiskpart, SinArchivoDeGuionNoSeArrancaDiskpart) {
  const auto marca = temporal_ / "arrancado";
  sustitutos_.poner("diskpart.exe", "touch '" + marca.string() + "'");
  // Replaces the fixture's TMPDIR with a folder that doesn't exist, so creating the script fails
  // with ENOENT. The error is the system's text alone, and the missing mark proves that diskpart
  // was not started.
  VariableEntorno inexistente("TMPDIR", (temporal_ / "no-existe").string());
  EXPECT_EQ(describir(ejecutar_diskpart("rescan\n")), kError + plataforma::texto_error(ENOENT));
  EXPECT_FALSE(std::filesystem::exists(marca));
}

// PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so each of them
// would end the literal unless doubled, and each is doubled as itself. Two plain apostrophes
// become four, six with the outer pair. $ and the backtick mean nothing inside such a literal and
// stay as they are.
TEST(CitarPs, LiteralConComillasSimplesDobladas) {
  struct Caso {
    std::string texto;
    std::string literal;
  };
  const Caso casos[] = {
      {"", "''"},
      {"it's", "'it''s'"},
      {"it\u2019s", "'it\u2019\u2019s'"},
      {"\u2018a\u201Ab\u201B", "'\u2018\u2018a\u201A\u201Ab\u201B\u201B'"},
      {"''", "''''''"},
      {"$x `t \"y\" z", "'$x `t \"y\" z'"},
      {"C:\\Mis ISO\\Windows 11.iso", "'C:\\Mis ISO\\Windows 11.iso'"},
      {"\u201Cdobles\u201D y \u00B4", "'\u201Cdobles\u201D y \u00B4'"},  // not single quotes to PowerShell
      {"a\nb", "'a\nb'"},
  };
  for (const auto& c : casos) EXPECT_EQ(citar_ps(c.texto), c.literal) << c.texto;
}

}  // namespace
}  // namespace vorlane
