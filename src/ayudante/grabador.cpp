#include "ayudante/grabador.h"

#include <algorithm>

#include "ayudante/disco.h"
#include "ayudante/fuente_imagen.h"
#include "ayudante/reparto.h"
#include "ayudante/verificacion.h"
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
}  // namespace

Resultado<void> detener_grabacion(plataforma::Archivo& disco) {
  (void)disco.sincronizar();
  return fallo(std::string(kGrabacionCancelada));
}

std::vector<Resultado<void>> grabar_en_varios(FuenteBytes& fuente, std::span<const DestinoGrabacion> destinos,
                                              const std::string& etapa, std::uint64_t total,
                                              plataforma::Sha256* digest, const Cancelacion& cancelacion,
                                              const TestigoEscrito& testigo) {
  auto reparto = Reparto::reservar(destinos.size() > 1 ? kBloquesEnVueloVarios : kBloquesEnVuelo, kBloque);
  if (!reparto) {
    return std::vector<Resultado<void>>(destinos.size(),
                                        fallo("Error al escribir en el pendrive: " + reparto.error()));
  }

  // Reading side: the source (file, network, decoder) and the hashing of what it gives.
  const auto leer = [&](Bloque& bloque, const std::stop_token& detener) -> Resultado<Llenado> {
    bool fin = false;
    bool parar = false;
    auto llenos = llenar(fuente, bloque.bytes, fin, cancelacion, detener, parar);
    if (parar) return Llenado::parar;
    if (!llenos) return fallo(llenos.error());
    const std::size_t k = *llenos;
    const std::size_t m = (k + kSector - 1) / kSector * kSector;
    std::fill(bloque.bytes.begin() + static_cast<std::ptrdiff_t>(k),
              bloque.bytes.begin() + static_cast<std::ptrdiff_t>(m), std::byte{0});
    // The digest covers the image bytes only, never the zeros that fill the sector.
    if (digest != nullptr) digest->actualizar(bloque.bytes.first(k));
    bloque.llenos = k;
    bloque.cuenta = fuente.hecho_propio();
    return fin ? Llenado::fin : Llenado::seguir;
  };

  // Writing side, one per pendrive: the disk and the count records, which report what the disk holds.
  std::vector<std::uint64_t> hechos(destinos.size(), 0);
  std::vector<Reparto::Consumidor> escritores;
  escritores.reserve(destinos.size());
  for (std::size_t i = 0; i < destinos.size(); ++i) {
    escritores.emplace_back([&, i](const Bloque& bloque) -> Resultado<void> {
      const DestinoGrabacion& destino = destinos[i];
      std::uint64_t& hecho = hechos[i];
      if (bloque.llenos > destino.capacidad - hecho) return fallo(kPendriveMasChico);
      const std::size_t m = (bloque.llenos + kSector - 1) / kSector * kSector;
      if (auto escrito = destino.disco.escribir_todo(bloque.bytes.first(m)); !escrito) {
        return fallo("Error al escribir en el pendrive: " + escrito.error());
      }
      hecho += bloque.llenos;
      destino.progreso.avance(etapa, bloque.cuenta.value_or(hecho), total);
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
  const auto recorridos = reparto->recorrer(leer, escritores, testigo_de_bloques);

  // Each pendrive's own end, all at once: a flush takes as long as the pendrive's cache.
  return en_paralelo(destinos.size(), [&](std::size_t i) -> Resultado<void> {
    const DestinoGrabacion& destino = destinos[i];
    if (!recorridos[i]) return fallo(recorridos[i].error());
    if (*recorridos[i] == Recorrido::parado) return detener_grabacion(destino.disco);
    destino.progreso.aviso(kEtapaTerminando, "Terminando de grabar (no lo desconectes)…");
    if (auto sincronizado = destino.disco.sincronizar(); !sincronizado)
      return fallo("Error al terminar de grabar: " + sincronizado.error());
    return {};
  });
}

Resultado<void> grabar_bloques(FuenteBytes& fuente, plataforma::Archivo& disco, const std::string& etapa,
                               std::uint64_t total, ArchivoProgreso& progreso, plataforma::Sha256* digest,
                               const Cancelacion& cancelacion) {
  const DestinoGrabacion destino{disco, progreso};
  return grabar_en_varios(fuente, std::span(&destino, 1), etapa, total, digest, cancelacion).front();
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
  HuellasPorMiB huellas;
  const auto grabados =
      grabar_en_varios(por_grabar.fuente(), destinos, etapa, por_grabar.total(), por_grabar.digest(),
                       cancelacion, [&huellas](std::span<const std::byte> datos) { huellas.agregar(datos); });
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
                               const AccesoDisco& acceso) {
  if (en_curso(pendrives).empty()) return {};
  auto imagen = plataforma::Archivo::abrir_lectura(plataforma::ruta_de_texto(encargo.pedido.origen));
  if (!imagen) return fallo("No se puede leer la ISO: " + imagen.error());
  // A compressed image is told by its first bytes and checked (size, zip contents) before the erase. It
  // is decoded up to the largest pendrive; each smaller one is dropped on its own once the image grows
  // past it.
  auto por_grabar = ImagenAGrabar::de_archivo(*imagen, tamano_imagen, mayor_capacidad(en_curso(pendrives)));
  if (!por_grabar) return fallo(por_grabar.error());
  auto listos = grabar_imagen(pendrives, *por_grabar, kEtapaEscribiendo, "Preparando el pendrive…",
                              cancelacion, acceso);
  (void)imagen->cerrar();
  if (!listos) return fallo(listos.error());
  return {};
}

}  // namespace vorlane
