/*
 * The search pairs the expected SHA-256 with a fresh digest, the writer feeds that digest, and the
 * final step compares the two.
 */
#include "ayudante/comprobacion_suma.h"

#include "plataforma/firmas.h"
#include "plataforma/sistema.h"

namespace vorlane {

Resultado<std::optional<SumaEnCurso>> buscar_suma_para(const Encargo& encargo, ArchivoProgreso& progreso,
                                                       const std::optional<plataforma::Llamante>& llamante) {
  auto suma = buscar_suma_de_imagen(plataforma::ruta_de_texto(encargo.pedido.origen),
                                    plataforma::anillos_de_confianza(), llamante);
  if (!suma) return fallo(suma.error());
  std::optional<SumaDeImagen>& hallada = *suma;
  if (!hallada) return std::nullopt;
  // The text is built before the next line moves hallada's contents away.
  progreso.aviso(kEtapaComprobando, texto_de_suma(*hallada));
  return SumaEnCurso{.suma = std::move(*hallada)};
}

// Borrowed pointer: suma keeps ownership and must outlive the writer's use of it.
plataforma::Sha256* digest_de(std::optional<SumaEnCurso>& suma) {
  return suma ? suma->digest.get() : nullptr;
}

Resultado<void> comprobar_con_suma(SumaEnCurso& suma, ArchivoProgreso& progreso) {
  // Only bytes fed before this call count, so the whole file must be read first.
  if (suma.digest->terminar() != suma.suma.sha256) return fallo(texto_imagen_no_coincide(suma.suma.archivo));
  progreso.aviso(kEtapaComprobada, texto_imagen_comprobada(suma.suma.archivo));
  return {};
}

}  // namespace vorlane
