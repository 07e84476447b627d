#include "comandos/suma_imagen.h"

#include "nucleo/suma_de_imagen.h"
#include "plataforma/firmas.h"
#include "plataforma/sistema.h"

namespace vorlane {

RespuestaJson consultar_suma_de_imagen(const std::string& ruta) {
  const auto suma =
      buscar_suma_de_imagen(plataforma::ruta_de_texto(ruta), plataforma::anillos_de_confianza());
  if (!suma) {
    return RespuestaJson{{"archivo", nullptr}, {"texto", suma.error()}, {"valida", false}};
  }
  if (!*suma) return RespuestaJson(nullptr);
  return RespuestaJson{{"archivo", (*suma)->archivo}, {"texto", texto_de_suma(**suma)}, {"valida", true}};
}

}  // namespace vorlane
