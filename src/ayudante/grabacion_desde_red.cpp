#include "ayudante/grabacion_desde_red.h"

#include "ayudante/fuente_imagen.h"
#include "nucleo/texto.h"
#include "plataforma/sha256.h"

namespace vorlane {

Resultado<std::size_t> FuenteRespuesta::leer(std::span<std::byte> destino) {
  auto n = cuerpo_.leer(destino);
  if (n) return n;
  // Once the pendrives are half written they must be prepared again, whatever the reason.
  if (grabando_)
    return fallo(n.error() +
                 ". El pendrive quedó a medio grabar: comprueba la conexión a internet y vuelve a "
                 "prepararlo.");
  return fallo(n.error() +
               ". No se tocó el pendrive: comprueba la conexión a internet y vuelve a intentarlo.");
}

Resultado<void> descargar_y_grabar(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                   const Agente& agente, const Cancelacion& cancelacion,
                                   const AccesoDisco& acceso, const AjustesReintento& reintento) {
  // The digest was checked present before (revisar_pedido): it is the only check of what was written.
  if (!encargo.pedido.sha256) return fallo(kFaltaSha256);
  for (auto* pendrive : en_curso(pendrives))
    pendrive->progreso.aviso(kEtapaPreparando, "Conectando con el servidor…");

  // Every failure up to the size check leaves the pendrives as they were: they are erased only after.
  Agente agente_red = agente;
  agente_red.limite_estancamiento = CuerpoReanudable::estancamiento(agente, reintento);
  auto respuesta = agente_red.obtener(encargo.pedido.origen);
  if (!respuesta) return fallo("No se pudo descargar: " + respuesta.error());
  std::uint64_t total = 0;
  if (auto valor = respuesta->cabecera("content-length")) total = leer_content_length(*valor).value_or(0);
  descartar_chicos(pendrives, total);
  if (en_curso(pendrives).empty()) return {};

  // Each try goes to every pendrive the image is for, through writers of their own: the pendrives'
  // threads use theirs meanwhile.
  std::vector<ArchivoProgreso> avisos;
  for (auto* pendrive : en_curso(pendrives)) avisos.push_back(pendrive->progreso);
  CuerpoReanudable cuerpo(
      agente_red, encargo.pedido.origen, std::move(*respuesta), 0, reintento,
      [&avisos](int intento, int intentos) {
        for (auto& aviso : avisos) aviso.aviso(kEtapaReintentando, texto_reintento(intento, intentos));
      },
      cancelacion);

  // A compressed image is told by its first bytes; a size in its header is checked before the erase.
  plataforma::Sha256 sha;
  FuenteRespuesta respuesta_fuente(cuerpo);
  auto por_grabar = ImagenAGrabar::de_red(respuesta_fuente, total, mayor_capacidad(en_curso(pendrives)), sha);
  if (!por_grabar) return fallo(por_grabar.error());
  respuesta_fuente.empezar_a_grabar();
  auto listos =
      grabar_imagen(pendrives, *por_grabar, kEtapaDescargandoGrabando, nullptr, cancelacion, acceso);
  if (!listos) return fallo(listos.error());
  if (listos->empty() || iguales_sin_mayusculas(*encargo.pedido.sha256, sha.terminar())) return {};
  for (auto* pendrive : *listos) pendrive->descartar(kDescargaNoCoincide);
  return {};
}

}  // namespace vorlane
