#include "plataforma/elevacion.h"

#include <windows.h>

#include "plataforma/archivo.h"
#include "plataforma/herramientas.h"
#include "plataforma/proceso.h"
#include "plataforma/windows/textos/elevacion_windows.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma {

Desenlace lanzar_elevado(const std::filesystem::path& ejecutable, const std::vector<std::string>& argumentos,
                         bool ya_administrador) {
  if (ya_administrador) {
    auto salida = lanzar_y_esperar(texto_de_ruta(ejecutable), argumentos);
    return salida && salida->codigo == 0 ? Desenlace::exito : Desenlace::fallo;
  }
  // Start-Process -Verb RunAs shows the elevation prompt, waits for the helper and ends with its code.
  return windows::desenlace_elevacion(
      ejecutar_powershell(windows::guion_elevacion(texto_de_ruta(ejecutable), argumentos)));
}

Resultado<void> crear_archivo_progreso(const std::filesystem::path& ruta) {
  // The file lives in this user's own temporary folder, which other users cannot write; it is
  // created or emptied, sharing read, write and delete with the helper.
  auto archivo = Archivo::crear(ruta);
  if (!archivo) return fallo(archivo.error());
  return archivo->cerrar();
}

}  // namespace vorlane::plataforma
