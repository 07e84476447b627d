#include "ayudante/grabador.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "ayudante/bufer_alineado.h"
#include "ayudante/disco.h"
#include "ayudante/fuente_imagen.h"
#include "ayudante/reparto.h"
#include "ayudante/verificacion.h"
#include "nucleo/texto.h"
#include "plataforma/sha256.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {
// Every write but the last is one full block, so the disk sees large aligned writes whatever sizes
// the file system or the network hand over.
constexpr std::size_t kBloque = std::size_t{4} * 1024 * 1024;
// Blocks in flight between the reading thread and the writing one: enough for each side to have one
// while another waits, few enough that the helper's memory stays small whatever the image.
constexpr std::size_t kBloquesEnVuelo = 3;
// With several pendrives each writer has its own pace: more blocks let a pendrive that stalls for a
// moment fall behind without holding back the reading or the others.
constexpr std::size_t kBloquesEnVueloVarios = 8;
// Every write is a whole number of sectors; the last block is filled up with zeros.
constexpr std::size_t kSector = 512;
// What is written last: enough for the partition table, the boot code and the first structures of the
// file systems an image starts with.
constexpr std::size_t kPrimerMiB = std::size_t{1} << 20;

constexpr char kErrorAlEscribir[] = "Error al escribir en el pendrive: ";
// Memory for the copy or for the digests of what is written could not be had.
constexpr std::string_view kSinMemoria =
    "No hay memoria suficiente para grabar el pendrive: cierra otros programas y vuelve a intentarlo.";

std::size_t en_sectores(std::size_t bytes) { return (bytes + kSector - 1) / kSector * kSector; }

// Fills `bloque` from the source until it is full or the source ends; the number of bytes read.
// A block cut short by a cancellation, or by the writing side giving up, is never written: `parar` is
// set and what was read is dropped.
Resultado<std::size_t> llenar(FuenteBytes& fuente, std::span<std::byte> bloque, bool& fin,
                              const Cancelacion& cancelacion, const std::stop_token& detener, bool& parar) {
  std::size_t llenos = 0;
  while (llenos < bloque.size()) {
    auto leidos = fuente.leer(bloque.subspan(llenos));
    if (cancelada(cancelacion) || detener.stop_requested()) {
      parar = true;
      return 0;
    }
    if (!leidos) return fallo(std::string(kLecturaCortada) + leidos.error());
    if (*leidos == 0) {
      fin = true;
      break;
    }
    llenos += std::min(*leidos, bloque.size() - llenos);
  }
  return llenos;
}

// The image's first MiB (or all of it, when shorter), kept from the first block to be written last,
// and the zeros that stand in its place meanwhile.
struct PrimerMiB {
  BuferAlineado ceros;
  BuferAlineado copia;
  std::size_t largo = 0;  // whole sectors
};

// One pendrive's writer, shared with its thread: a thread left behind in a write that never returns
// keeps the disk handle and the counts, and the run goes on without them.
struct Escritor {
  Escritor(plataforma::Archivo disco, ArchivoProgreso& progreso, std::uint64_t capacidad)
      : disco(std::move(disco)), progreso(progreso), capacidad(capacidad) {}
  plataforma::Archivo disco;  // the destination's, for the time of the run
  ArchivoProgreso& progreso;  // the caller's: used only while `vigente`, under `mutex`
  std::uint64_t capacidad;
  std::uint64_t hecho = 0;
  bool primero = true;
  std::mutex mutex;
  bool vigente = true;

  // After this, the thread writes no record, even if its write returns one day.
  void soltar() {
    const std::scoped_lock cerrojo(mutex);
    vigente = false;
  }
};

}  // namespace

std::string texto_atasco(std::chrono::milliseconds atasco) {
  const auto segundos = std::max<std::int64_t>(1, (atasco.count() + 999) / 1000);
  return "El pendrive dejó de aceptar datos durante " + std::to_string(segundos) +
         " segundos: puede estar dañado o mal conectado. Prueba con otro pendrive u otro puerto.";
}

Resultado<void> detener_grabacion(plataforma::Archivo& disco) {
  (void)disco.sincronizar();
  return fallo(std::string(kGrabacionCancelada));
}

std::vector<Resultado<void>> grabar(FuenteBytes& fuente, std::span<const DestinoGrabacion> destinos,
                                    const std::string& etapa, std::uint64_t total, plataforma::Sha256* digest,
                                    const Cancelacion& cancelacion, const TestigoEscrito& testigo,
                                    const Plazos& plazos) {
  const auto sin_memoria = [&](const std::string& error) {
    return std::vector<Resultado<void>>(destinos.size(), fallo(con_detalle(kSinMemoria, error)));
  };
  auto reparto = Reparto::reservar(destinos.size() > 1 ? kBloquesEnVueloVarios : kBloquesEnVuelo, kBloque);
  if (!reparto) return sin_memoria(reparto.error());
  auto ceros = BuferAlineado::reservar(kPrimerMiB);
  auto copia = BuferAlineado::reservar(kPrimerMiB);
  if (!ceros || !copia) return sin_memoria(!ceros ? ceros.error() : copia.error());
  std::fill(ceros->bytes().begin(), ceros->bytes().end(), std::byte{0});
  const auto primer = std::make_shared<PrimerMiB>(PrimerMiB{std::move(*ceros), std::move(*copia)});

  // Reading side: the source (file, network, decoder) and the hashing of what it gives.
  bool es_el_primero = true;
  const auto leer = [&](Bloque& bloque, const std::stop_token& detener) -> Resultado<Llenado> {
    bool fin = false;
    bool parar = false;
    auto llenos = llenar(fuente, bloque.bytes, fin, cancelacion, detener, parar);
    if (parar) return Llenado::parar;
    if (!llenos) return fallo(llenos.error());
    const std::size_t k = *llenos;
    const std::size_t m = en_sectores(k);
    std::fill(bloque.bytes.begin() + static_cast<std::ptrdiff_t>(k),
              bloque.bytes.begin() + static_cast<std::ptrdiff_t>(m), std::byte{0});
    // The digest covers the image bytes only, never the zeros that fill the sector.
    if (digest != nullptr) digest->actualizar(bloque.bytes.first(k));
    if (es_el_primero && m > 0) {
      primer->largo = std::min(kPrimerMiB, m);
      std::copy_n(bloque.bytes.begin(), primer->largo, primer->copia.bytes().begin());
      es_el_primero = false;
    }
    bloque.llenos = k;
    bloque.cuenta = fuente.hecho_propio();
    return fin ? Llenado::fin : Llenado::seguir;
  };

  // Writing side, one per pendrive: the disk and the count records, which report what the disk holds.
  std::vector<std::shared_ptr<Escritor>> escritores;
  std::vector<Reparto::Consumidor> consumidores;
  escritores.reserve(destinos.size());
  consumidores.reserve(destinos.size());
  for (const auto& destino : destinos) {
    auto escritor = std::make_shared<Escritor>(std::move(destino.disco), destino.progreso, destino.capacidad);
    escritores.push_back(escritor);
    consumidores.emplace_back([escritor, primer, etapa, total](const Bloque& bloque) -> Resultado<void> {
      Escritor& e = *escritor;
      if (bloque.llenos > e.capacidad - e.hecho) return fallo(kPendriveMasChico);
      std::span<const std::byte> datos = bloque.bytes.first(en_sectores(bloque.llenos));
      if (e.primero) {
        // Zeros where the first MiB goes, until every other block is on the pendrive.
        e.primero = false;
        if (auto escrito = e.disco.escribir_todo(primer->ceros.bytes().first(primer->largo)); !escrito)
          return fallo(kErrorAlEscribir + escrito.error());
        datos = datos.subspan(primer->largo);
      }
      if (auto escrito = e.disco.escribir_todo(datos); !escrito)
        return fallo(kErrorAlEscribir + escrito.error());
      e.hecho += bloque.llenos;
      const std::scoped_lock cerrojo(e.mutex);
      if (e.vigente) e.progreso.avance(etapa, bloque.cuenta.value_or(e.hecho), total);
      return {};
    });
  }
  Reparto::Consumidor testigo_de_bloques;
  if (testigo) {
    testigo_de_bloques = [&testigo](const Bloque& bloque) -> Resultado<void> {
      testigo(bloque.bytes.first(bloque.llenos));
      return {};
    };
  }
  const auto recorridos = reparto->recorrer(leer, consumidores, testigo_de_bloques, cancelacion, plazos);

  // Each pendrive's own end, all at once: the first MiB, then a flush as long as the pendrive's cache.
  // A pendrive left behind keeps its disk handle; every other one gets its own back.
  return en_paralelo(destinos.size(), [&](std::size_t i) -> Resultado<void> {
    Escritor& e = *escritores[i];
    const auto& recorrido = recorridos[i];
    if (recorrido && (*recorrido == Recorrido::atascado || *recorrido == Recorrido::abandonado)) {
      e.soltar();
      if (*recorrido == Recorrido::abandonado) return fallo(std::string(kGrabacionCancelada));
      return fallo(texto_atasco(plazos.atasco));
    }
    plataforma::Archivo& disco = destinos[i].disco;
    disco = std::move(e.disco);
    if (!recorrido) return fallo(recorrido.error());
    if (*recorrido == Recorrido::parado) return detener_grabacion(disco);
    if (primer->largo > 0) {
      auto escrito = disco.posicionar(0);
      if (escrito) escrito = disco.escribir_todo(primer->copia.bytes().first(primer->largo));
      if (!escrito) return fallo(kErrorAlEscribir + escrito.error());
    }
    destinos[i].progreso.aviso(kEtapaTerminando, "Terminando de grabar (no lo desconectes)…");
    if (auto sincronizado = disco.sincronizar(); !sincronizado)
      return fallo("Error al terminar de grabar: " + sincronizado.error());
    return {};
  });
}

Resultado<void> grabar_bloques(FuenteBytes& fuente, plataforma::Archivo& disco, const std::string& etapa,
                               std::uint64_t total, ArchivoProgreso& progreso, plataforma::Sha256* digest,
                               const Cancelacion& cancelacion) {
  const DestinoGrabacion destino{disco, progreso};
  return grabar(fuente, std::span(&destino, 1), etapa, total, digest, cancelacion).front();
}

AccesoDisco acceso_disco_del_sistema() {
  return {[](const std::string& id, const plataforma::IdentidadDisco& identidad) {
            return borrar_y_abrir_disco(id, identidad);
          },
          [](const std::string& id) { reescanear_discos(id); }};
}

Resultado<std::vector<PendriveEnCurso*>> grabar_imagen(std::vector<PendriveEnCurso>& pendrives,
                                                       ImagenAGrabar& por_grabar, const std::string& etapa,
                                                       const char* preparando, const Cancelacion& cancelacion,
                                                       const AccesoDisco& acceso) {
  if (const auto tamano = por_grabar.tamano_imagen()) descartar_chicos(pendrives, *tamano);
  const auto vivos = en_curso(pendrives);
  // Room for the digest of every MiB the largest of them can take, before any is touched.
  auto reservadas = HuellasPorMiB::reservar(por_grabar.tamano_imagen().value_or(mayor_capacidad(vivos)));
  if (!reservadas) return fallo(con_detalle(kSinMemoria, reservadas.error()));
  if (preparando != nullptr) {
    for (auto* pendrive : vivos) pendrive->progreso.aviso(kEtapaPreparando, preparando);
  }
  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));

  std::vector<plataforma::Archivo> crudos(vivos.size());
  const auto abiertos = en_paralelo(vivos.size(), [&](std::size_t i) -> Resultado<void> {
    const Disco& disco = vivos[i]->disco;
    auto crudo = acceso.borrar_y_abrir(disco.id, vivos[i]->identidad);
    if (!crudo) return fallo(crudo.error());
    crudos[i] = std::move(*crudo);
    // A compressed image of unknown size may take the whole disk.
    return comprobar_capacidad(crudos[i], por_grabar.tamano_imagen().value_or(disco.tamano), disco.tamano);
  });

  std::vector<DestinoGrabacion> destinos;
  std::vector<PendriveEnCurso*> escritos;
  for (std::size_t i = 0; i < vivos.size(); ++i) {
    if (!abiertos[i]) {
      vivos[i]->descartar(abiertos[i].error());
      continue;
    }
    destinos.push_back({crudos[i], vivos[i]->progreso, vivos[i]->disco.tamano});
    escritos.push_back(vivos[i]);
  }

  // The digest of every MiB written is taken on a thread of its own, beside the reading and the writers.
  HuellasPorMiB& huellas = *reservadas;
  const auto grabados =
      grabar(por_grabar.fuente(), destinos, etapa, por_grabar.total(), por_grabar.digest(), cancelacion,
             [&huellas](std::span<const std::byte> datos) { huellas.agregar(datos); });
  huellas.terminar();
  const auto verificados = en_paralelo(destinos.size(), [&](std::size_t j) -> Resultado<void> {
    if (!grabados[j]) return grabados[j];
    return verificar_grabado(destinos[j].disco, huellas, destinos[j].progreso, cancelacion);
  });
  for (auto& crudo : crudos) (void)crudo.cerrar();

  std::vector<PendriveEnCurso*> listos;
  for (std::size_t j = 0; j < escritos.size(); ++j) {
    if (!verificados[j]) {
      escritos[j]->descartar(por_grabar.explicar(verificados[j].error()));
      continue;
    }
    acceso.reescanear(escritos[j]->disco.id);
    listos.push_back(escritos[j]);
  }
  return listos;
}

Resultado<void> grabar_archivo(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                               std::uint64_t tamano_imagen, const Cancelacion& cancelacion,
                               const AccesoDisco& acceso, plataforma::Sha256* digest_archivo) {
  if (en_curso(pendrives).empty()) return {};
  auto imagen = plataforma::Archivo::abrir_lectura(plataforma::ruta_de_texto(encargo.pedido.origen));
  if (!imagen) return fallo("No se puede leer la ISO: " + imagen.error());
  // A compressed image is told by its first bytes and checked (size, zip contents) before the erase. It
  // is decoded up to the largest pendrive; each smaller one is dropped on its own once the image grows
  // past it.
  auto por_grabar =
      ImagenAGrabar::de_archivo(*imagen, tamano_imagen, mayor_capacidad(en_curso(pendrives)), digest_archivo);
  if (!por_grabar) return fallo(por_grabar.error());
  auto listos = grabar_imagen(pendrives, *por_grabar, kEtapaEscribiendo, "Preparando el pendrive…",
                              cancelacion, acceso);
  // The file's digest covers it whole: what the decoder left unread (a trailer, a zip's directory) too.
  if (listos && !listos->empty()) {
    if (auto resto = por_grabar->terminar_digest(); !resto) return fallo(resto.error());
  }
  (void)imagen->cerrar();
  if (!listos) return fallo(listos.error());
  return {};
}

}  // namespace vorlane
