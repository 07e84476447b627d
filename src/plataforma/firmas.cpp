#include "plataforma/firmas.h"

#include <cstdlib>

#include "plataforma/sistema.h"

#ifndef VORLANE_CARPETA_CLAVES
#define VORLANE_CARPETA_CLAVES ""
#endif

namespace vorlane::plataforma {

std::vector<std::filesystem::path> anillos_de_confianza() {
  std::vector<std::filesystem::path> anillos = {"/usr/share/keyrings"};
  if (const std::string_view de_compilacion = VORLANE_CARPETA_CLAVES; !de_compilacion.empty())
    anillos.push_back(ruta_de_texto(de_compilacion));
  // Read once per check; nothing in this program sets the environment while threads run.
  if (const char* del_entorno = std::getenv("VORLANE_CLAVES"); del_entorno != nullptr && *del_entorno != '\0')
    anillos.push_back(ruta_de_texto(del_entorno));
  return anillos;
}

}  // namespace vorlane::plataforma
