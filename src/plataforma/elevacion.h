#pragma once
// Starting the writer helper with administrator rights. The window process never gains rights
// itself: it starts this same executable again, elevated, and waits for it to end.
#include <filesystem>
#include <string>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {

// How an elevated start ended. The helper's own exit code is not kept: its final progress record
// carries the meaning, and this only stands in when there is none.
enum class Desenlace {
  exito,    // code 0: the helper was started and ended with exit code 0
  fallo,    // code 1: it could not be started, or ended with any other code
  rechazo,  // the user declined to give the rights; nothing was started
};

inline constexpr const char* kMensajeRechazo =
    "No se dio el permiso de administrador: no se tocó el pendrive.";

// 0 for exito, 1 otherwise.
inline int codigo_desenlace(Desenlace desenlace) { return desenlace == Desenlace::exito ? 0 : 1; }

// Starts `ejecutable` (an absolute path) with `argumentos`, each reaching it as one argument, with
// administrator rights and no window, and waits for it to end. When `ya_administrador` holds, the
// rights are already there and the helper is started directly. Blocking: it lasts the whole run.
Desenlace lanzar_elevado(const std::filesystem::path& ejecutable, const std::vector<std::string>& argumentos,
                         bool ya_administrador = es_administrador());

// Creates the progress file that the elevated helper appends to, or empties one of that name: only
// this user may read or write it, it is never reached through a symbolic link, and only a regular file
// of this user is accepted in its place. Fails with the system's error text.
Resultado<void> crear_archivo_progreso(const std::filesystem::path& ruta);

}  // namespace vorlane::plataforma
