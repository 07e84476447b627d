#include "ayudante/grabacion_desde_red.h"

#include "ayudante/disco.h"
#include "ayudante/fuente_imagen.h"
#include "ayudante/grabador.h"
#include "ayudante/verificacion.h"
#include "nucleo/texto.h"
#include "plataforma/sha256.h"

namespace vorlane {

AccesoDisco acceso_disco_del_sistema(const plataforma::IdentidadDisco& identidad) {
  return {[identidad](const std::string& id) { return abrir_disco(id, identidad); },
          [](const std::string& id) { reescanear_discos(id); }};
}

Resultado<void> descargar_y_grabar(const Encargo& encargo, const Disco& disco, ArchivoProgreso& progreso,
                                   const Agente& agente, const AccesoDisco& acceso,
                                   const Cancelacion& cancelacion) {
  // The digest is the only check of what was written, so the job does not start without it.
  if (!encargo.sha256) return fallo("falta el SHA-256 de la descarga");
  progreso.aviso(kEtapaPreparando, "Conectando con el servidor…");

  // Every failure up to the size check leaves the disk as it was: it is erased only after them.
  auto respuesta = agente.obtener(encargo.origen);
  if (!respuesta) return fallo("No se pudo descargar: " + respuesta.error());
  std::uint64_t total = 0;
  if (auto valor = respuesta->cabecera("content-length")) total = leer_content_length(*valor).value_or(0);
  if (total > disco.tamano) return fallo(kPendriveMasChico);

  // A compressed image is told by its first bytes; a size in its header is checked before the erase.
  plataforma::Sha256 sha;
  FuenteRespuesta respuesta_fuente(*respuesta);
  auto por_grabar = ImagenAGrabar::de_red(respuesta_fuente, total, disco.tamano, sha);
  if (!por_grabar) return fallo(por_grabar.error());

  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));
  auto crudo = acceso.abrir(disco.id);
  if (!crudo) return fallo(crudo.error());
  // Without an announced size the image may take the whole disk.
  auto grabado =
      comprobar_capacidad(*crudo, por_grabar->tamano_imagen().value_or(disco.tamano), disco.tamano);
  if (grabado) {
    auto huellas = HuellasPorMiB::reservar(disco.tamano);
    if (!huellas) return fallo("Error al escribir en el pendrive: " + huellas.error());
    FuenteConHuellas fuente(por_grabar->fuente(), *huellas);
    grabado = grabar_bloques(fuente, *crudo, kEtapaDescargandoGrabando, por_grabar->total(), progreso,
                             por_grabar->digest(), cancelacion);
    huellas->terminar();
    if (grabado) grabado = verificar_grabado(*crudo, *huellas, progreso, cancelacion);
  }
  (void)crudo->cerrar();
  if (!grabado) return fallo(por_grabar->explicar(grabado.error()));

  acceso.reescanear(disco.id);
  if (!iguales_sin_mayusculas(*encargo.sha256, sha.terminar())) return fallo(kDescargaNoCoincide);
  return {};
}

}  // namespace vorlane
