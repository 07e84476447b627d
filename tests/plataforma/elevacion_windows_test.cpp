// The Windows form of the elevated launch: the PowerShell script and the reading of its outcome.
#include "plataforma/windows/textos/elevacion_windows.h"

#include <gtest/gtest.h>

#include "plataforma/windows/textos/linea_comandos.h"

namespace vorlane::plataforma::windows {
namespace {

// The arguments pass through two layers of quoting: they are first joined into one Windows command
// line, and that line then goes inside a PowerShell literal in single quotes. With -Wait and
// -PassThru the script can end with the exit code of the launched program. If Start-Process itself
// fails, the catch prints the reason and exits with 1 before $p is ever read.
TEST(GuionElevacion, StartProcessConRutaYLineaComoLiterales) {
  const std::vector<std::string> argumentos = {"--ayudante",
                                               "--modo",
                                               "copia",
                                               "--origen",
                                               R"(C:\Users\Ana\Mis ISO\win.iso)",
                                               "--disco",
                                               "2",
                                               "--progreso",
                                               R"(C:\Users\Ana\AppData\Local\Temp\vorlane-usb-4-17.jsonl)"};
  // Of these arguments just the ISO's path has a blank, so it alone gets double quotes. In the
  // second call below the empty argument must be written as "", or it would vanish from the line.
  EXPECT_EQ(
      guion_elevacion(R"(C:\Program Files\Vorlane USB\vorlane-usb.exe)", argumentos),
      R"(try { $p = Start-Process -FilePath 'C:\Program Files\Vorlane USB\vorlane-usb.exe' -ArgumentList )"
      R"('--ayudante --modo copia --origen "C:\Users\Ana\Mis ISO\win.iso" --disco 2 --progreso )"
      R"(C:\Users\Ana\AppData\Local\Temp\vorlane-usb-4-17.jsonl' -Verb RunAs -WindowStyle Hidden -Wait )"
      R"(-PassThru -ErrorAction Stop } catch { [Console]::Error.WriteLine($_.Exception.Message); exit 1 }; )"
      R"(exit $p.ExitCode)");

  // Apostrophes, in the path and in an argument, are doubled inside the literals; nothing else changes.
  EXPECT_EQ(
      guion_elevacion(R"(C:\Users\O'Neil\vorlane-usb.exe)", {"--origen", "D:\\l'$x`.iso", ""}),
      R"(try { $p = Start-Process -FilePath 'C:\Users\O''Neil\vorlane-usb.exe' -ArgumentList )"
      R"('--origen D:\l''$x`.iso ""' -Verb RunAs -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop } )"
      R"(catch { [Console]::Error.WriteLine($_.Exception.Message); exit 1 }; exit $p.ExitCode)");
}

// A round trip: linea_argumentos and partir_linea_comandos must agree on every quoting rule used
// here, or an argument would come back changed, split or lost.
TEST(LineaArgumentos, CadaArgumentoVuelveIgualAlPartirLaLinea) {
  const std::vector<std::string> argumentos = {"--origen",        "",
                                               "con blancos",     "con\ttab",
                                               R"(dice "hola")",  R"(termina\)",
                                               R"(C:\mis isos\)", R"(\\servidor\compartida\x.iso)",
                                               R"(a\\"b)",        "ñandú…",
                                               "--sha256"};
  const auto linea = linea_argumentos(argumentos);
  // The splitter takes a whole command line, program first, so a name is put in front and removed
  // again before the lists are compared.
  auto partidos = partir_linea_comandos("vorlane-usb.exe " + linea);
  ASSERT_FALSE(partidos.empty());
  EXPECT_EQ(partidos.front(), "vorlane-usb.exe");
  partidos.erase(partidos.begin());
  EXPECT_EQ(partidos, argumentos) << linea;
  EXPECT_EQ(linea_argumentos({}), "");
}

// A refusal and a real failure both arrive as an error, so the text is what tells them apart. The
// cancelled launch appears in English and in Spanish because Windows words it in the system's
// language.
TEST(DesenlaceElevacion, CancelarEsElRechazoYCualquierOtroFalloEsCodigoUno) {
  struct Caso {
    Resultado<std::string> ejecucion;
    Desenlace esperado;
  };
  const Caso casos[] = {
      {std::string(""), Desenlace::exito},
      {fallo(
           "powershell.exe falló: Start-Process : This command cannot be run due to the error: The operation "
           "was canceled by the user."),
       Desenlace::rechazo},
      {fallo("powershell.exe falló: Start-Process : No se puede ejecutar este comando debido al error: La "
             "operación fue cancelada por el usuario."),
       Desenlace::rechazo},
      {fallo("powershell.exe falló: Start-Process : Access is denied."), Desenlace::fallo},
      {fallo("powershell.exe falló: "), Desenlace::fallo},
      {fallo("No se pudo ejecutar powershell.exe: The system cannot find the file specified. (os error 2)"),
       Desenlace::fallo},
  };
  for (const auto& caso : casos) {
    // error() is asked for only when the case holds a failure.
    SCOPED_TRACE(caso.ejecucion ? "(éxito)" : caso.ejecucion.error());
    EXPECT_EQ(desenlace_elevacion(caso.ejecucion), caso.esperado);
  }
}

}  // namespace
}  // namespace vorlane::plataforma::windows
