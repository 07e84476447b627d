/*
 * Adds up the content sizes that the zstd frame headers of a file record, without decoding. A
 * frame does not record its own compressed length, so the walk steps over every block header to
 * find where the next frame starts. Data that does not fit gives nullopt, and a failed read is
 * passed on as a failure. The overload for bytes in memory wraps them in a reader and runs the
 * same walk.
 */
#include "servicios/tamano_zstd.h"

#include <algorithm>
#include <array>

namespace vorlane {

namespace {

constexpr std::uint32_t kMagiaZstd = 0xFD2FB528;
constexpr std::uint32_t kMagiaSaltable = 0x184D2A50;  // with any value 0-F in the low four bits
// A file made of tiny blocks would take ages to walk; no real encoder writes that many.
constexpr std::uint64_t kMaximoBloques = std::uint64_t{1} << 24;

using Sin = std::optional<std::uint64_t>;

// Little-endian, built from the highest byte down: 28 B5 2F FD gives 0xFD2FB528. Nothing is
// checked here, so the caller keeps desde + bytes inside `b`, with at most 8 bytes.
std::uint64_t le(std::span<const std::byte> b, std::size_t desde, std::size_t bytes) {
  std::uint64_t valor = 0;
  for (std::size_t i = bytes; i-- > 0;) valor = (valor << 8) | std::to_integer<std::uint8_t>(b[desde + i]);
  return valor;
}

// Exactly `destino.size()` bytes at `posicion`, or false when the data ends first.
Resultado<bool> leer_exacto(const LeerImagen& leer, std::uint64_t posicion, std::span<std::byte> destino) {
  std::size_t llenos = 0;
  while (llenos < destino.size()) {
    auto leidos = leer(posicion + llenos, destino.subspan(llenos));
    if (!leidos) return fallo(leidos.error());
    if (*leidos == 0) return false;
    // Short reads are repeated until the span is full; the cap keeps llenos from passing its end.
    llenos += std::min(*leidos, destino.size() - llenos);
  }
  return true;
}

}  // namespace

Resultado<std::optional<std::uint64_t>> tamano_zstd(const LeerImagen& leer, std::uint64_t largo) {
  std::uint64_t posicion = 0;
  std::uint64_t suma = 0;
  std::uint64_t bloques = 0;
  bool algun_marco = false;
  while (posicion < largo) {
    std::array<std::byte, 18> cabecera{};  // magic, descriptor, window, dictionary id, content size
    const auto disponibles =
        static_cast<std::size_t>(std::min<std::uint64_t>(cabecera.size(), largo - posicion));
    auto leida = leer_exacto(leer, posicion, std::span(cabecera).first(disponibles));
    if (!leida) return fallo(leida.error());
    // Eight bytes make a skippable header, and the smallest frame accepted here takes nine: magic
    // 4, descriptor 1, size 1, block header 3.
    if (!*leida || disponibles < 8) return Sin{};
    const auto magia = static_cast<std::uint32_t>(le(cabecera, 0, 4));
    if ((magia & 0xFFFFFFF0) == kMagiaSaltable) {
      // Magic, 4-byte length, then that many bytes. A length that runs past the end leaves the
      // loop with posicion above largo, which the last check turns into nullopt.
      posicion += 8 + le(cabecera, 4, 4);
      continue;
    }
    if (magia != kMagiaZstd) return Sin{};
    const auto descriptor = std::to_integer<std::uint8_t>(cabecera[4]);
    const auto bandera_tamano = static_cast<unsigned>(descriptor >> 6);
    const bool un_segmento = (descriptor & 0x20) != 0;
    const bool suma_de_control = (descriptor & 0x04) != 0;
    if ((descriptor & 0x08) != 0) return Sin{};  // reserved bit: not a frame this format defines
    static constexpr std::array<std::size_t, 4> kDiccionario = {0, 1, 2, 4};
    static constexpr std::array<std::size_t, 4> kTamano = {0, 2, 4, 8};
    // Flag 0 means a one-byte size in a single-segment frame and no size at all in others.
    const std::size_t bytes_tamano = bandera_tamano == 0 ? (un_segmento ? 1 : 0) : kTamano.at(bandera_tamano);
    if (bytes_tamano == 0) return Sin{};  // this frame does not say how much it holds
    // A single-segment frame has no window byte. Descriptor 0xA4 has size flag 2, a single
    // segment, a checksum and no dictionary: the size fills bytes 5 to 8 and the blocks start at
    // 9. The longest header, 5 + 1 + 4 + 8, just fills the 18 bytes.
    const std::size_t desde = 5 + (un_segmento ? 0 : 1) + kDiccionario.at(descriptor & 3);
    if (desde + bytes_tamano > disponibles) return Sin{};
    std::uint64_t contenido = le(cabecera, desde, bytes_tamano);
    // The two-byte form is stored less 256, so a stored 0 means 256.
    if (bytes_tamano == 2) contenido += 256;
    if (contenido > UINT64_MAX - suma) return Sin{};
    suma += contenido;
    algun_marco = true;
    posicion += desde + bytes_tamano;

    for (bool ultimo = false; !ultimo;) {
      // The count runs over the whole file, not per frame. posicion never exceeds largo here, so
      // the subtraction cannot wrap; the checks on the header and on each block keep it so.
      if (++bloques > kMaximoBloques || largo - posicion < 3) return Sin{};
      std::array<std::byte, 3> bloque{};
      auto hay = leer_exacto(leer, posicion, bloque);
      if (!hay) return fallo(hay.error());
      if (!*hay) return Sin{};
      const auto valor = le(bloque, 0, 3);
      ultimo = (valor & 1) != 0;
      const auto tipo = (valor >> 1) & 3;
      if (tipo == 3) return Sin{};
      // Bit 0 marks the last block, bits 1 and 2 the type, the rest the size. 0x45 is a last
      // compressed block of 8 bytes, 11 with its header; 0x43 is a last RLE block that expands to
      // 8 bytes but stores one.
      const std::uint64_t ocupa = tipo == 1 ? 1 : valor >> 3;  // an RLE block keeps one byte
      if (ocupa > largo - posicion - 3) return Sin{};
      posicion += 3 + ocupa;
    }
    if (suma_de_control) {
      if (largo - posicion < 4) return Sin{};
      posicion += 4;
    }
  }
  // An empty file, or one with skippable frames alone, gives nullopt and not a size of 0.
  if (!algun_marco || posicion != largo) return Sin{};
  return Sin{suma};
}

std::optional<std::uint64_t> tamano_zstd(std::span<const std::byte> datos) {
  const LeerImagen leer = [datos](std::uint64_t posicion,
                                  std::span<std::byte> destino) -> Resultado<std::size_t> {
    if (posicion >= datos.size()) return std::size_t{0};
    const auto n = std::min<std::uint64_t>(destino.size(), datos.size() - posicion);
    std::copy_n(datos.begin() + static_cast<std::ptrdiff_t>(posicion), n, destino.begin());
    return static_cast<std::size_t>(n);
  };
  // This reader never fails, so value_or only unwraps the result.
  return tamano_zstd(leer, datos.size()).value_or(std::nullopt);
}

}  // namespace vorlane
