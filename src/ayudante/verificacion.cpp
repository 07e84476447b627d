#include "ayudante/verificacion.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <string>

#include "ayudante/bufer_alineado.h"
#include "ayudante/reparto.h"
#include "nucleo/texto.h"
#include "plataforma/dispositivo.h"
#include "plataforma/sistema.h"

// The digests are kept in binary as the library gives them (its canonical, byte-order-fixed form).
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace vorlane {

namespace {

constexpr std::size_t kMarca = 4096;
// The verification pass reads a MiB at a time, the stretch of one digest, on a few threads at once:
// each compares what it read while the bytes are still in the processor's cache, and the device always
// has another read waiting meanwhile.
constexpr std::size_t kLectura = HuellasPorMiB::kTramo;
constexpr std::size_t kLectores = 3;

const char kNoCoincide[] = "El pendrive no guardó bien la imagen: al leerla de nuevo no coincide";

std::uint64_t redondear_arriba(std::uint64_t valor, std::uint64_t multiplo) {
  return (valor + multiplo - 1) / multiplo * multiplo;
}

// splitmix64: a different, reproducible stream of bytes for every mark.
std::uint64_t siguiente(std::uint64_t& estado) {
  std::uint64_t z = (estado += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The mark for `desplazamiento` in this run: the run's random value and the offset are in it, so a
// mark that a counterfeit pendrive stores at another offset, or a mark left by another run, never
// passes for this one.
void llenar_marca(std::span<std::byte> marca, std::uint64_t corrida, std::uint64_t desplazamiento) {
  std::uint64_t estado = corrida ^ (desplazamiento * 0xD1B54A32D192ED03ULL);
  for (std::size_t i = 0; i < marca.size(); i += sizeof(std::uint64_t)) {
    const std::uint64_t valor = siguiente(estado);
    std::memcpy(marca.data() + i, &valor, sizeof valor);
  }
  std::memcpy(marca.data(), &desplazamiento, sizeof desplazamiento);
}

// Where the marks go: every multiple of a power of two `paso` below the last mark, and the last one
// ending at `fin`. `paso` is the largest power of two that still gives kMarcasDeCapacidad marks or
// more. A pendrive that wraps writes around at a multiple of `paso` (flash comes in power-of-two
// blocks far larger than a mark) stores some high mark right onto a lower one.
std::vector<std::uint64_t> lugares_de_marcas(std::uint64_t fin) {
  const std::uint64_t ultimo = fin - kMarca;
  std::uint64_t paso = kMarca;
  while (paso * 2 <= ultimo / (kMarcasDeCapacidad - 1)) paso *= 2;
  std::vector<std::uint64_t> lugares;
  // None may overlap the last one.
  for (std::uint64_t lugar = 0; lugar + kMarca <= ultimo; lugar += paso) lugares.push_back(lugar);
  lugares.push_back(ultimo);
  return lugares;
}

// Reads `destino.size()` bytes at `desplazamiento` from the device; fewer only at its end.
Resultado<std::size_t> leer_entero(plataforma::Archivo& disco, std::uint64_t desplazamiento,
                                   std::span<std::byte> destino) {
  std::size_t leidos = 0;
  while (leidos < destino.size()) {
    auto n = plataforma::leer_del_dispositivo(disco, desplazamiento + leidos, destino.subspan(leidos));
    if (!n) return fallo(n.error());
    if (*n == 0) break;
    leidos += *n;
  }
  return leidos;
}

}  // namespace

struct HuellasPorMiB::Estado {
  XXH3_state_t xxh3;
};

Resultado<HuellasPorMiB> HuellasPorMiB::reservar(std::uint64_t tope) {
  const std::uint64_t tramos = tope / kTramo + (tope % kTramo != 0 ? 1 : 0);
  if (tramos > std::numeric_limits<std::size_t>::max() / sizeof(Huella))
    return fallo(plataforma::texto_error(ENOMEM));
  const auto capacidad = static_cast<std::size_t>(tramos);
  std::unique_ptr<Huella[]> huellas(new (std::nothrow) Huella[std::max<std::size_t>(capacidad, 1)]);
  std::unique_ptr<Estado> estado(new (std::nothrow) Estado);
  if (!huellas || !estado) return fallo(plataforma::texto_error(ENOMEM));
  return HuellasPorMiB(std::move(huellas), capacidad, std::move(estado));
}

HuellasPorMiB::HuellasPorMiB(std::unique_ptr<Huella[]> huellas, std::size_t capacidad,
                             std::unique_ptr<Estado> estado)
    : huellas_(std::move(huellas)), capacidad_(capacidad), tramo_(std::move(estado)) {}
HuellasPorMiB::HuellasPorMiB(HuellasPorMiB&&) noexcept = default;
HuellasPorMiB& HuellasPorMiB::operator=(HuellasPorMiB&&) noexcept = default;
HuellasPorMiB::~HuellasPorMiB() = default;

HuellasPorMiB::Huella huella_de(std::span<const std::byte> datos) {
  XXH128_canonical_t canonica;
  XXH128_canonicalFromHash(&canonica, XXH3_128bits(datos.data(), datos.size()));
  HuellasPorMiB::Huella huella{};
  std::memcpy(huella.data(), canonica.digest, huella.size());
  return huella;
}

void HuellasPorMiB::agregar(std::span<const std::byte> datos) {
  while (!datos.empty()) {
    if (cerradas_ == capacidad_) {
      desbordada_ = true;
      return;
    }
    // A whole MiB at once, as the blocks of a write come, needs no running state.
    if (en_tramo_ == 0 && datos.size() >= kTramo) {
      huellas_[cerradas_++] = huella_de(datos.first(kTramo));
      bytes_ += kTramo;
      datos = datos.subspan(kTramo);
      continue;
    }
    if (en_tramo_ == 0) (void)XXH3_128bits_reset(&tramo_->xxh3);
    const std::size_t n = std::min(datos.size(), kTramo - en_tramo_);
    (void)XXH3_128bits_update(&tramo_->xxh3, datos.data(), n);
    en_tramo_ += n;
    bytes_ += n;
    datos = datos.subspan(n);
    if (en_tramo_ == kTramo) cerrar_tramo();
  }
}

void HuellasPorMiB::terminar() {
  if (en_tramo_ > 0) cerrar_tramo();
}

void HuellasPorMiB::cerrar_tramo() {
  XXH128_canonical_t canonica;
  XXH128_canonicalFromHash(&canonica, XXH3_128bits_digest(&tramo_->xxh3));
  std::memcpy(huellas_[cerradas_++].data(), canonica.digest, sizeof(Huella));
  en_tramo_ = 0;
}

Resultado<std::size_t> FuenteConHuellas::leer(std::span<std::byte> destino) {
  auto leidos = fuente_.leer(destino);
  if (leidos) huellas_.agregar(destino.first(std::min(*leidos, destino.size())));
  return leidos;
}

Resultado<void> comprobar_capacidad(plataforma::Archivo& disco, std::uint64_t alcance,
                                    std::uint64_t tamano_disco) {
  const std::uint64_t fin = std::min(redondear_arriba(alcance, kMarca), tamano_disco);
  if (alcance == 0 || fin < kMarca) return {};
  const auto lugares = lugares_de_marcas(fin);

  // What lies under each mark, to put it back; a mark being written; a mark being read back.
  auto memoria = BuferAlineado::reservar((lugares.size() + 2) * kMarca);
  if (!memoria) return fallo("Error al escribir en el pendrive: " + memoria.error());
  const std::span<std::byte> todo = memoria->bytes();
  const auto original = [&](std::size_t i) { return todo.subspan(i * kMarca, kMarca); };
  const std::span<std::byte> marca = todo.subspan(lugares.size() * kMarca, kMarca);
  const std::span<std::byte> leida = todo.subspan((lugares.size() + 1) * kMarca, kMarca);

  std::vector<bool> guardado(lugares.size(), false);
  for (std::size_t i = 0; i < lugares.size(); ++i) {
    auto leidos = leer_entero(disco, lugares[i], original(i));
    if (!leidos) continue;  // nothing to put back there
    std::fill(original(i).begin() + static_cast<std::ptrdiff_t>(*leidos), original(i).end(), std::byte{0});
    guardado[i] = true;
  }

  // From the end towards the start: a pendrive that wraps writes around has its low marks written
  // last, so they survive and the wrapped high ones read back wrong, which places the limit right.
  const std::uint64_t corrida = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  std::vector<bool> escrita(lugares.size(), false);
  std::string error_al_principio;
  for (std::size_t i = lugares.size(); i-- > 0;) {
    llenar_marca(marca, corrida, lugares[i]);
    auto posicion = disco.posicionar(lugares[i]);
    auto escrito = posicion ? disco.escribir_todo(marca) : posicion;
    escrita[i] = escrito.has_value();
    if (!escrito && i == 0) error_al_principio = escrito.error();
  }
  // A pendrive that cannot even be written at its start is failing, not counterfeit.
  if (!error_al_principio.empty()) return fallo("Error al escribir en el pendrive: " + error_al_principio);
  if (auto sincronizado = disco.sincronizar(); !sincronizado)
    return fallo("Error al escribir en el pendrive: " + sincronizado.error());

  std::optional<std::uint64_t> perdida;
  for (std::size_t i = 0; i < lugares.size() && !perdida; ++i) {
    llenar_marca(marca, corrida, lugares[i]);
    auto leidos = escrita[i] ? leer_entero(disco, lugares[i], leida) : Resultado<std::size_t>(0);
    if (!leidos || *leidos != kMarca || !std::equal(marca.begin(), marca.end(), leida.begin()))
      perdida = lugares[i];
  }

  for (std::size_t i = 0; i < lugares.size(); ++i) {
    if (!guardado[i]) continue;
    if (disco.posicionar(lugares[i])) (void)disco.escribir_todo(original(i));
  }
  (void)disco.sincronizar();
  if (auto inicio = disco.posicionar(0); !inicio)
    return fallo("Error al escribir en el pendrive: " + inicio.error());

  if (perdida) {
    return fallo("Este pendrive dice tener " + tamano_legible(tamano_disco) +
                 " pero no guarda datos más allá de " + tamano_legible(*perdida) + ": parece falsificado.");
  }
  return {};
}

Resultado<void> verificar_grabado(plataforma::Archivo& disco, const HuellasPorMiB& huellas,
                                  ArchivoProgreso& progreso, const Cancelacion& cancelacion) {
  const std::uint64_t total = huellas.bytes();
  if (total == 0) return {};
  const auto diferencia = [](std::size_t tramo) {
    return std::string(kNoCoincide) + " (primera diferencia en el MiB " + std::to_string(tramo) +
           "). Prueba con otro pendrive.";
  };
  const auto escritas = huellas.huellas();
  // Bytes that went past the room kept for their digests were never compared: they cannot pass.
  if (!huellas.completa()) return fallo(diferencia(escritas.size()));

  std::vector<BuferAlineado> buferes;
  for (std::size_t i = 0; i < kLectores; ++i) {
    auto bufer = BuferAlineado::reservar(kLectura);
    if (!bufer) return fallo("No se pudo leer el pendrive para comprobarlo: " + bufer.error());
    buferes.push_back(std::move(*bufer));
  }
  const auto tramos = static_cast<std::size_t>((total + kLectura - 1) / kLectura);
  const plataforma::LecturaDirecta directa(disco);

  // Each reader takes the next MiB. What is said at the end is what the MiB in order would have said
  // first: the lowest MiB that did not match or could not be read. Nothing past it is read any more.
  std::atomic<std::size_t> siguiente{0};
  std::mutex cerrojo;
  std::size_t primero = tramos;
  std::string motivo;
  bool parado = false;
  std::uint64_t hecho = 0;
  const auto anotar = [&](std::size_t tramo, std::string texto) {
    const std::scoped_lock bloqueo(cerrojo);
    if (tramo < primero) {
      primero = tramo;
      motivo = std::move(texto);
    }
  };
  (void)en_paralelo(kLectores, [&](std::size_t lector) -> Resultado<void> {
    const std::span<std::byte> bytes = buferes[lector].bytes();
    for (;;) {
      const std::size_t tramo = siguiente.fetch_add(1);
      if (tramo >= tramos) return {};
      {
        const std::scoped_lock bloqueo(cerrojo);
        if (tramo > primero) return {};
        if (cancelada(cancelacion)) parado = true;
        if (parado) return {};
      }
      const std::uint64_t desde = std::uint64_t{tramo} * kLectura;
      const auto largo = static_cast<std::size_t>(std::min<std::uint64_t>(kLectura, total - desde));
      // The tail is read up to the next 4 KiB, which every sector size divides.
      auto leidos = leer_entero(disco, desde, bytes.first(redondear_arriba(largo, kMarca)));
      if (!leidos) {
        anotar(tramo, "No se pudo leer el pendrive para comprobarlo: " + leidos.error());
        return {};
      }
      if (*leidos < largo || tramo >= escritas.size() || huella_de(bytes.first(largo)) != escritas[tramo]) {
        anotar(tramo, diferencia(tramo));
        return {};
      }
      const std::scoped_lock bloqueo(cerrojo);
      hecho += largo;
      progreso.avance(kEtapaVerificando, hecho, total);
    }
  });
  if (primero < tramos) return fallo(motivo);
  if (parado) return detener_grabacion(disco);
  return {};
}

}  // namespace vorlane
