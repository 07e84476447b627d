#pragma once
// Proof that the pendrive keeps what it is given: its claimed capacity probed before the long write,
// and the written image read back from the device afterwards and compared MiB by MiB.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ayudante/grabador.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"
#include "servicios/progreso.h"

namespace vorlane {

// A fast 128-bit digest (XXH3) of every MiB of a stream of bytes, kept as they pass, in binary in one
// buffer sized once for the most bytes the stream may hold: 16 bytes per MiB written, so a difference
// found on reading back is located without keeping the image. The digest only has to tell the device's
// copy from what was written; whether the image is the published one is checked with SHA-256 elsewhere.
class HuellasPorMiB {
 public:
  static constexpr std::size_t kTramo = std::size_t{1} << 20;
  using Huella = std::array<std::byte, 16>;

  // Room for the digests of `tope` bytes, or the system's text for the lack of memory. Bytes past
  // `tope` are not kept: the stream no longer matches (completa() is false).
  static Resultado<HuellasPorMiB> reservar(std::uint64_t tope);

  HuellasPorMiB(HuellasPorMiB&&) noexcept;
  HuellasPorMiB& operator=(HuellasPorMiB&&) noexcept;
  ~HuellasPorMiB();

  void agregar(std::span<const std::byte> datos);
  // Closes the last, shorter MiB; nothing may be added afterwards.
  void terminar();

  std::uint64_t bytes() const { return bytes_; }
  // Every byte added has its digest (none went past the room reserved).
  bool completa() const { return !desbordada_; }
  // One digest per MiB, in order; complete after terminar().
  std::span<const Huella> huellas() const { return {huellas_.get(), cerradas_}; }

 private:
  struct Estado;  // the digest of the MiB being added
  HuellasPorMiB(std::unique_ptr<Huella[]> huellas, std::size_t capacidad, std::unique_ptr<Estado> estado);
  void cerrar_tramo();
  std::unique_ptr<Huella[]> huellas_;
  std::size_t capacidad_ = 0;
  std::size_t cerradas_ = 0;
  std::unique_ptr<Estado> tramo_;
  std::size_t en_tramo_ = 0;
  std::uint64_t bytes_ = 0;
  bool desbordada_ = false;
};

// The digest of one MiB (or of the last, shorter one), as HuellasPorMiB keeps it.
HuellasPorMiB::Huella huella_de(std::span<const std::byte> datos);

// Hands over what `fuente` gives and keeps the digest of every MiB of it: the block writer writes
// exactly these bytes, so they are what the disk must give back.
class FuenteConHuellas : public FuenteBytes {
 public:
  FuenteConHuellas(FuenteBytes& fuente, HuellasPorMiB& huellas) : fuente_(fuente), huellas_(huellas) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override;
  std::optional<std::uint64_t> hecho_propio() const override { return fuente_.hecho_propio(); }

 private:
  FuenteBytes& fuente_;
  HuellasPorMiB& huellas_;
};

// Fewest marks the capacity probe writes over a range that holds them; the first and the last lie at
// the two ends of the range.
inline constexpr std::size_t kMarcasDeCapacidad = 64;

// Counterfeit pendrives claim more than they hold and wrap writes around. Writes a unique 4 KiB mark
// at kMarcasDeCapacidad or more offsets spread evenly over the first `alcance` bytes of the disk (its
// last sector always among them), from the end towards the start, flushes, reads them back from the
// device and puts back what was there. A mark not found again: "Este pendrive dice tener {tamano_disco} pero
// no guarda datos más allá de {offset}: parece falsificado." `disco` is the raw disk, left positioned at its
// first byte.
Resultado<void> comprobar_capacidad(plataforma::Archivo& disco, std::uint64_t alcance,
                                    std::uint64_t tamano_disco);

// Reads the first huellas.bytes() bytes of the disk back from the device (never from a cache), a MiB at
// a time on a few threads at once, reporting `verificando` counts, and compares each MiB with what was
// written. A difference:
// "El pendrive no guardó bien la imagen: al leerla de nuevo no coincide (primera diferencia en el
// MiB {n}). Prueba con otro pendrive." `huellas` must be terminated. Once `cancelacion` answers true
// the pass stops as a cancelled write does (detener_grabacion).
Resultado<void> verificar_grabado(plataforma::Archivo& disco, const HuellasPorMiB& huellas,
                                  ArchivoProgreso& progreso, const Cancelacion& cancelacion = {});

}  // namespace vorlane
