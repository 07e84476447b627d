#include "plataforma/windows/textos/espacio_windows.h"

#include "nucleo/texto.h"
#include "plataforma/herramientas.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma::windows {

std::string guion_espacio_libre(std::string_view carpeta_utf8) {
  // Characters, not bytes: a folder whose third character is not ASCII still gives a whole one.
  std::string texto = utf8_con_reemplazo(carpeta_utf8);
  std::size_t fin = 0;
  for (int caracteres = 0; caracteres < 3 && fin < texto.size(); ++caracteres) {
    ++fin;
    while (fin < texto.size() && (static_cast<unsigned char>(texto[fin]) & 0xC0) == 0x80) ++fin;
  }
  return "[System.IO.DriveInfo]::new(" + citar_ps(std::string_view(texto).substr(0, fin)) +
         ").AvailableFreeSpace";
}

std::optional<std::uint64_t> leer_espacio_libre(std::string_view salida) {
  return leer_u64(recortar(salida));
}

}  // namespace vorlane::plataforma::windows
