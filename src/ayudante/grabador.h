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

#include "ayudante/ayudante.h"
#include "ayudante/reparto.h"
#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"
#include "plataforma/discos/discos.h"
#include "plataforma/dispositivo.h"
#include "servicios/progreso.h"

namespace vorlane {

namespace plataforma {
class Sha256;  // plataforma/sha256.h
}

// Where the image bytes come from: an open file, or the body of an HTTP response.
class FuenteBytes {
 public:
  virtual ~FuenteBytes() = default;
  // One read of at most destino.size() bytes; 0 at the end of the data; a failure text otherwise.
  virtual Resultado<std::size_t> leer(std::span<std::byte> destino) = 0;
  // The count for progress records when it is not the image bytes read (a compressed image of unknown
  // size counts its compressed bytes against the compressed total).
  virtual std::optional<std::uint64_t> hecho_propio() const { return std::nullopt; }
};

// The bytes of an open file, read as they come.
class FuenteArchivo : public FuenteBytes {
 public:
  explicit FuenteArchivo(plataforma::Archivo& archivo) : archivo_(archivo) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override { return archivo_.leer(destino); }

 private:
  plataforma::Archivo& archivo_;
};

// The answer to an image that does not fit on the pendrive.
inline constexpr char kPendriveMasChico[] = "El pendrive es más chico que la ISO.";

// The start of the failure text of a read from the source that failed.
inline constexpr char kLecturaCortada[] = "Se cortó la lectura: ";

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

// `identidad` is the disk as the check found it (identidad_de); only that disk is written.
Resultado<void> grabar_archivo(const Encargo& encargo, const Disco& disco,
                               const plataforma::IdentidadDisco& identidad, std::uint64_t tamano_imagen,
                               ArchivoProgreso& progreso, const Cancelacion& cancelacion = {});

}  // namespace vorlane
