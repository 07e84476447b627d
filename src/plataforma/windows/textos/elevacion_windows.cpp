#include "plataforma/windows/textos/elevacion_windows.h"

#include "nucleo/herramientas.h"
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
  return "$p = Start-Process -FilePath " + citar_ps(ruta_ejecutable) + " -ArgumentList " +
         citar_ps(linea_argumentos(argumentos)) +
         " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode";
}

Desenlace desenlace_elevacion(const Resultado<std::string>& ejecucion) {
  if (ejecucion) return Desenlace::exito;
  if (ejecucion.error().find("cancel") != std::string::npos) return Desenlace::rechazo;
  return Desenlace::fallo;
}

}  // namespace vorlane::plataforma::windows
