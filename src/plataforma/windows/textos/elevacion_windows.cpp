#include "plataforma/windows/textos/elevacion_windows.h"

#include "plataforma/herramientas.h"
#include "plataforma/windows/textos/linea_comandos.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma::windows {

std::string linea_argumentos(const std::vector<std::string>& argumentos) {
  std::string linea;
  for (std::size_t i = 0; i < argumentos.size(); ++i) {
    if (i > 0) linea += ' ';
    linea += citar_argumento_windows(argumentos[i]);
  }
  return linea;
}

std::string guion_elevacion(std::string_view ruta_ejecutable, const std::vector<std::string>& argumentos) {
  // A declined prompt is an error that Start-Process would only report and go on from, leaving $p
  // unset and ending with code 0. Made terminating, it reaches the catch, which prints the error's
  // own sentence (the one that says the operation was cancelled) on one line and ends with code 1.
  return "try { $p = Start-Process -FilePath " + citar_ps(ruta_ejecutable) + " -ArgumentList " +
         citar_ps(linea_argumentos(argumentos)) +
         " -Verb RunAs -WindowStyle Hidden -Wait -PassThru -ErrorAction Stop } catch { "
         "[Console]::Error.WriteLine($_.Exception.Message); exit 1 }; exit $p.ExitCode";
}

Desenlace desenlace_elevacion(const Resultado<std::string>& ejecucion) {
  if (ejecucion) return Desenlace::exito;
  if (ejecucion.error().find("cancel") != std::string::npos) return Desenlace::rechazo;
  return Desenlace::fallo;
}

}  // namespace vorlane::plataforma::windows
