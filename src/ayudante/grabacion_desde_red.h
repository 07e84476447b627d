#pragma once
// Mode `copia` from an https address: the response body flows onto the disks while it is hashed.
#include "ayudante/encargo.h"
#include "ayudante/fuente_bytes.h"
#include "ayudante/grabador.h"
#include "ayudante/pendrive_en_curso.h"
#include "descarga/cuerpo_reanudable.h"
#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "servicios/agente.h"

namespace vorlane {

// The response body as the block writer's source, taken up again where it stopped when the
// connection is lost. A body lost for good ends with what happened and what to do.
class FuenteRespuesta : public FuenteBytes {
 public:
  explicit FuenteRespuesta(CuerpoReanudable& cuerpo) : cuerpo_(cuerpo) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override;
  // From now on a lost body leaves the pendrives half written.
  void empezar_a_grabar() { grabando_ = true; }

 private:
  CuerpoReanudable& cuerpo_;
  bool grabando_ = false;
};

// The end of a download whose SHA-256 is not the one expected.
inline constexpr char kDescargaNoCoincide[] =
    "Lo descargado no coincide con el original (SHA-256): el pendrive quedó mal grabado. Vuelve a "
    "intentarlo.";

// The image streamed from the order's https address onto every pendrive still in the job, downloaded
// once, through `acceso`; its SHA-256 checked at the end, a mismatch dropping every pendrive written.
// `agente` carries the network settings the helper was given. A failure returned concerns them all and
// comes before any is touched (a failed request, kCanceladaSinTocar); after the erase a cancel ends
// each pendrive as grabar_bloques does. A connection lost half way is taken up again as `reintento`
// says, each try announced to every pendrive in a "reintentando" message record.
Resultado<void> descargar_y_grabar(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                   const Agente& agente, const Cancelacion& cancelacion = {},
                                   const AccesoDisco& acceso = acceso_disco_del_sistema(),
                                   const AjustesReintento& reintento = ajustes_reintento_del_entorno());

}  // namespace vorlane
