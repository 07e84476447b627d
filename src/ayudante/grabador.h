#pragma once
// Mode `copia`: an image written byte for byte onto the whole disk, from a file or from the web.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ayudante/encargo.h"
#include "ayudante/fuente_bytes.h"
#include "ayudante/pendrive_en_curso.h"
#include "ayudante/reparto.h"
#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"
#include "plataforma/dispositivo.h"
#include "servicios/pedido.h"
#include "servicios/progreso.h"

namespace vorlane {

namespace plataforma {
class Sha256;  // plataforma/sha256.h
}
class ImagenAGrabar;  // ayudante/fuente_imagen.h

// grabar onto one pendrive.
Resultado<void> grabar_bloques(FuenteBytes& fuente, plataforma::Archivo& disco, const std::string& etapa,
                               std::uint64_t total, ArchivoProgreso& progreso,
                               plataforma::Sha256* digest = nullptr, const Cancelacion& cancelacion = {});

// One pendrive of a write that goes to several at once.
struct DestinoGrabacion {
  plataforma::Archivo& disco;
  ArchivoProgreso& progreso;  // its own records
  // The bytes the pendrive holds: an image that grows past them fails on this pendrive alone.
  std::uint64_t capacidad = std::numeric_limits<std::uint64_t>::max();
};

// The failure of a pendrive that took no data for `atasco`: the write goes on without it.
std::string texto_atasco(std::chrono::milliseconds atasco);

// The write loop: the source read once (and the digest fed once) and every 4 MiB block written to
// each pendrive by a writer thread of its own, with its own count records, "terminando" and flush. A
// pendrive whose write fails is dropped with its own failure while the others go on; once all have
// failed, reading stops. One outcome per pendrive, in order, each the one writing it alone would give,
// or "El pendrive es más chico que la ISO." when the image grows past its `capacidad`, or
// texto_atasco when one block took it longer than `plazos.atasco` (its thread is left behind, and so
// is its disk handle: `disco` comes back closed). `testigo`, when given, gets every image byte
// written, in order, on a thread of its own beside the reading and the writers (while any writer is
// still going).
//
// The image's first MiB is written last: the first block puts zeros there and the rest after them,
// and only once every block is on the pendrive does the first MiB follow, before the flush. A write
// that stops half way (a failure, a cancel, a pendrive pulled out) never leaves a pendrive that starts
// a computer into a broken system. `cancelacion` is asked after every read and while waiting: once it
// answers true, no more is written, what was written is flushed, and the result is the failure
// kGrabacionCancelada (a pendrive stuck in a write is left behind after `plazos.gracia`).
using TestigoEscrito = std::function<void(std::span<const std::byte>)>;
std::vector<Resultado<void>> grabar(FuenteBytes& fuente, std::span<const DestinoGrabacion> destinos,
                                    const std::string& etapa, std::uint64_t total,
                                    plataforma::Sha256* digest = nullptr, const Cancelacion& cancelacion = {},
                                    const TestigoEscrito& testigo = {}, const Plazos& plazos = {});

// Stops a write that was asked to stop: flushes what the disk got and fails with kGrabacionCancelada.
// Any later pass over the disk (such as reading it back) ends the same way.
Resultado<void> detener_grabacion(plataforma::Archivo& disco);

// How the job reaches the disks; tests put plain files in their place.
struct AccesoDisco {
  // Erase the disk held to the identity the check found and open it whole for raw writing
  // (borrar_y_abrir_disco).
  std::function<Resultado<plataforma::Archivo>(const std::string& id, const plataforma::IdentidadDisco&)>
      borrar_y_abrir;
  // Ask the system to look at the disk again (reescanear_discos).
  std::function<void(const std::string& id)> reescanear;
};

// The real disks.
AccesoDisco acceso_disco_del_sistema();

// The image onto every pendrive still in the job: each erased, opened and probed (all at once), the
// image read once and written to all, then each read back (all at once). Each failure drops its
// pendrive; the result is the pendrives written and read back well, rescanned already. `preparando`,
// when given, is announced to each before the erase. Fails only on a cancel before anything is erased.
Resultado<std::vector<PendriveEnCurso*>> grabar_imagen(std::vector<PendriveEnCurso>& pendrives,
                                                       ImagenAGrabar& por_grabar, const std::string& etapa,
                                                       const char* preparando, const Cancelacion& cancelacion,
                                                       const AccesoDisco& acceso);

// Mode `copia` from the file of the order, of `tamano_imagen` bytes, onto every pendrive still in the
// job, the image read once. A failure returned concerns them all and comes before any of them is
// touched. `digest_archivo`, when given, receives every byte of the image file (of a compressed one, the
// compressed bytes), read once with the write. `abierta`, when given, is the image already opened and
// checked, read from its current position; without it the image is opened at its path.
Resultado<void> grabar_archivo(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                               std::uint64_t tamano_imagen, const Cancelacion& cancelacion = {},
                               const AccesoDisco& acceso = acceso_disco_del_sistema(),
                               plataforma::Sha256* digest_archivo = nullptr,
                               plataforma::Archivo* abierta = nullptr);

}  // namespace vorlane
