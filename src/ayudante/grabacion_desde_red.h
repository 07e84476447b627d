#pragma once
// Mode `copia` from an https address: the response body flows onto the disk while it is hashed.
#include <functional>
#include <string>

#include "ayudante/ayudante.h"
#include "ayudante/grabador.h"
#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"
#include "plataforma/discos/discos.h"
#include "plataforma/dispositivo.h"
#include "servicios/agente.h"
#include "servicios/progreso.h"

namespace vorlane {

// The response body as the block writer's source.
class FuenteRespuesta : public FuenteBytes {
 public:
  explicit FuenteRespuesta(Respuesta& respuesta) : respuesta_(respuesta) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override { return respuesta_.leer(destino); }

 private:
  Respuesta& respuesta_;
};

// The end of a download whose SHA-256 is not the one expected.
inline constexpr char kDescargaNoCoincide[] =
    "Lo descargado no coincide con el original (SHA-256): el pendrive quedó mal grabado. Vuelve a "
    "intentarlo.";

// How the job reaches the disk; tests put a plain file in its place.
struct AccesoDisco {
  // Erase and open the whole disk for raw writing (abrir_disco).
  std::function<Resultado<plataforma::Archivo>(const std::string& id)> abrir;
  // Ask the system to look at the disk again (reescanear_discos).
  std::function<void(const std::string& id)> reescanear;
};

// The real disk, held to the identity the check found.
AccesoDisco acceso_disco_del_sistema(const plataforma::IdentidadDisco& identidad);

// The image streamed from an https address onto the disk through `acceso`, its SHA-256 checked at
// the end; `agente` carries the network settings the helper was given. Stops when `cancelacion` says
// so: before the erase with kCanceladaSinTocar, after it as grabar_bloques does.
Resultado<void> descargar_y_grabar(const Encargo& encargo, const Disco& disco, ArchivoProgreso& progreso,
                                   const Agente& agente, const AccesoDisco& acceso,
                                   const Cancelacion& cancelacion = {});

}  // namespace vorlane
