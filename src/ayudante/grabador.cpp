#include "ayudante/grabador.h"

#include <algorithm>

#include "ayudante/bufer_alineado.h"
#include "ayudante/disco.h"
#include "ayudante/fuente_imagen.h"
#include "ayudante/verificacion.h"
#include "plataforma/sha256.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {
// Every write but the last is one full block, so the disk sees large aligned writes whatever sizes
// the file system or the network hand over.
constexpr std::size_t kBloque = std::size_t{4} * 1024 * 1024;
// Every write is a whole number of sectors; the last block is filled up with zeros.
constexpr std::size_t kSector = 512;
// Fills `bloque` from the source until it is full or the source ends; the number of bytes read.
// A block cut short by a cancellation is never written: `parar` is set and what was read is dropped.
Resultado<std::size_t> llenar(FuenteBytes& fuente, std::span<std::byte> bloque, bool& fin,
                              const Cancelacion& cancelacion, bool& parar) {
  std::size_t llenos = 0;
  while (llenos < bloque.size()) {
    auto leidos = fuente.leer(bloque.subspan(llenos));
    if (cancelada(cancelacion)) {
      parar = true;
      return 0;
    }
    if (!leidos) return fallo("Se cortó la lectura: " + leidos.error());
    if (*leidos == 0) {
      fin = true;
      break;
    }
    llenos += std::min(*leidos, bloque.size() - llenos);
  }
  return llenos;
}
}  // namespace

Resultado<void> detener_grabacion(plataforma::Archivo& disco) {
  (void)disco.sincronizar();
  return fallo(std::string(kGrabacionCancelada));
}

Resultado<void> grabar_bloques(FuenteBytes& fuente, plataforma::Archivo& disco, const std::string& etapa,
                               std::uint64_t total, ArchivoProgreso& progreso, plataforma::Sha256* digest,
                               const Cancelacion& cancelacion) {
  auto buffer = BuferAlineado::reservar(kBloque);
  if (!buffer) return fallo("Error al escribir en el pendrive: " + buffer.error());
  const std::span<std::byte> bloque = buffer->bytes();

  std::uint64_t hecho = 0;
  bool fin = false;
  bool parar = false;
  while (!fin) {
    auto llenos = llenar(fuente, bloque, fin, cancelacion, parar);
    if (parar) return detener_grabacion(disco);
    if (!llenos) return fallo(llenos.error());
    const std::size_t k = *llenos;
    if (k == 0) break;

    const std::size_t m = (k + kSector - 1) / kSector * kSector;
    std::fill(bloque.begin() + static_cast<std::ptrdiff_t>(k),
              bloque.begin() + static_cast<std::ptrdiff_t>(m), std::byte{0});
    if (auto escrito = disco.escribir_todo(bloque.first(m)); !escrito) {
      return fallo("Error al escribir en el pendrive: " + escrito.error());
    }
    // The digest and the count cover the image bytes only, never the zeros that fill the sector.
    if (digest != nullptr) digest->actualizar(bloque.first(k));
    hecho += k;
    progreso.avance(etapa, fuente.hecho_propio().value_or(hecho), total);
  }

  progreso.aviso(kEtapaTerminando, "Terminando de grabar (no lo desconectes)…");
  if (auto sincronizado = disco.sincronizar(); !sincronizado)
    return fallo("Error al terminar de grabar: " + sincronizado.error());
  return {};
}

Resultado<void> grabar_archivo(const Encargo& encargo, const Disco& disco,
                               const plataforma::IdentidadDisco& identidad, std::uint64_t tamano_imagen,
                               ArchivoProgreso& progreso, const Cancelacion& cancelacion) {
  if (tamano_imagen > disco.tamano) return fallo("El pendrive es más chico que la ISO.");
  auto imagen = plataforma::Archivo::abrir_lectura(plataforma::ruta_de_texto(encargo.origen));
  if (!imagen) return fallo("No se puede leer la ISO: " + imagen.error());

  // A compressed image is told by its first bytes and checked (size, zip contents) before the erase.
  auto por_grabar = ImagenAGrabar::de_archivo(*imagen, tamano_imagen, disco.tamano);
  if (!por_grabar) return fallo(por_grabar.error());

  progreso.aviso(kEtapaPreparando, "Preparando el pendrive…");
  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));
  auto crudo = abrir_disco(disco.id, identidad);
  if (!crudo) return fallo(crudo.error());

  // A compressed image of unknown size may take the whole disk.
  auto grabado =
      comprobar_capacidad(*crudo, por_grabar->tamano_imagen().value_or(disco.tamano), disco.tamano);
  if (grabado) {
    HuellasPorMiB huellas;
    FuenteConHuellas fuente(por_grabar->fuente(), huellas);
    grabado = grabar_bloques(fuente, *crudo, kEtapaEscribiendo, por_grabar->total(), progreso, nullptr,
                             cancelacion);
    huellas.terminar();
    if (grabado) grabado = verificar_grabado(*crudo, huellas, progreso, cancelacion);
  }
  (void)imagen->cerrar();
  (void)crudo->cerrar();
  if (!grabado) return fallo(por_grabar->explicar(grabado.error()));
  reescanear_discos(disco.id);
  return {};
}

}  // namespace vorlane
