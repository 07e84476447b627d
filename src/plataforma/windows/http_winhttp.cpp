#include "plataforma/http.h"

namespace vorlane::plataforma {

// The WinHTTP client is not written yet: every request fails as a connection that could not be made,
// so the callers report "No se pudo descargar: …" and touch nothing.
Resultado<std::unique_ptr<RespuestaHttp>> enviar_get(const PeticionHttp& /*peticion*/) {
  return fallo("io: esta versión para Windows todavía no descarga");
}

}  // namespace vorlane::plataforma
