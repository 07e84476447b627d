#include "ayudante/grabacion_desde_red.h"

#include "ayudante/fuente_imagen.h"
#include "nucleo/texto.h"
#include "plataforma/sha256.h"

namespace vorlane {

Resultado<void> descargar_y_grabar(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                   const Agente& agente, const Cancelacion& cancelacion,
                                   const AccesoDisco& acceso) {
  // The digest was checked present before (revisar_pedido): it is the only check of what was written.
  if (!encargo.pedido.sha256) return fallo(kFaltaSha256);
  for (auto* pendrive : en_curso(pendrives))
    pendrive->progreso.aviso(kEtapaPreparando, "Conectando con el servidor…");

  // Every failure up to the size check leaves the pendrives as they were: they are erased only after.
  auto respuesta = agente.obtener(encargo.pedido.origen);
  if (!respuesta) return fallo("No se pudo descargar: " + respuesta.error());
  std::uint64_t total = 0;
  if (auto valor = respuesta->cabecera("content-length")) total = leer_content_length(*valor).value_or(0);
  descartar_chicos(pendrives, total);
  if (en_curso(pendrives).empty()) return {};

  // A compressed image is told by its first bytes; a size in its header is checked before the erase.
  plataforma::Sha256 sha;
  FuenteRespuesta respuesta_fuente(*respuesta);
  auto por_grabar = ImagenAGrabar::de_red(respuesta_fuente, total, mayor_capacidad(en_curso(pendrives)), sha);
  if (!por_grabar) return fallo(por_grabar.error());
  auto listos =
      grabar_imagen(pendrives, *por_grabar, kEtapaDescargandoGrabando, nullptr, cancelacion, acceso);
  if (!listos) return fallo(listos.error());
  if (listos->empty() || iguales_sin_mayusculas(*encargo.pedido.sha256, sha.terminar())) return {};
  for (auto* pendrive : *listos) pendrive->descartar(kDescargaNoCoincide);
  return {};
}

}  // namespace vorlane
