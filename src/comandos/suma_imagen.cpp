/*
 * Maps the outcomes of one checksum search, failure, nothing found and a hit, onto the page's
 * JSON; a failure's text travels as ordinary data with `valida` false, not as an error.
 */
#include "comandos/suma_imagen.h"

#include "plataforma/firmas.h"
#include "plataforma/sistema.h"
#include "servicios/suma_de_imagen.h"

namespace vorlane {

RespuestaJson consultar_suma_de_imagen(const std::string& ruta) {
  const auto suma =
      buscar_suma_de_imagen(plataforma::ruta_de_texto(ruta), plataforma::anillos_de_confianza());
  if (!suma) {
    return RespuestaJson{{"archivo", nullptr}, {"texto", suma.error()}, {"valida", false}};
  }
  const std::optional<SumaDeImagen>& hallada = *suma;
  if (!hallada) return RespuestaJson(nullptr);
  return RespuestaJson{{"archivo", hallada->archivo}, {"texto", texto_de_suma(*hallada)}, {"valida", true}};
}

}  // namespace vorlane
