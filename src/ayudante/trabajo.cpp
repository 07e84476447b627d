#include "ayudante/trabajo.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "ayudante/comprobacion_suma.h"
#include "ayudante/disco.h"
#include "ayudante/formateador.h"
#include "ayudante/grabacion_desde_red.h"
#include "ayudante/grabador.h"
#include "ayudante/instalador.h"
#include "ayudante/pendrive_en_curso.h"
#include "plataforma/discos/listado.h"
#include "plataforma/llamante.h"
#include "plataforma/sistema.h"
#include "servicios/pedido.h"

namespace vorlane {

namespace {

// Each pendrive of the order found in one listing of the disks and held to the identity it has now,
// which must be the one the person confirmed when the window passed it; one that is not is dropped
// with its own reason.
void buscar_pendrives(const Pedido& pedido, std::vector<PendriveEnCurso>& pendrives) {
  // An id the rule refuses is never in the listing, which then need not run at all.
  const bool alguno_valido =
      std::ranges::any_of(pedido.pendrives, [](const auto& p) { return plataforma::id_disco_valido(p.id); });
  const auto lista = alguno_valido ? listar_discos() : Resultado<std::vector<Disco>>(std::vector<Disco>{});
  for (std::size_t i = 0; i < pendrives.size(); ++i) {
    PendriveEnCurso& pendrive = pendrives[i];
    auto disco = buscar_disco_en(lista, pendrive.id);
    if (!disco) {
      pendrive.descartar(disco.error());
      continue;
    }
    // Recorded now: every step after this touches only the disk that was checked here.
    auto identidad = identidad_de(*disco);
    if (!identidad) {
      pendrive.descartar(identidad.error());
      continue;
    }
    if (const auto& confirmada = pedido.pendrives[i].identidad; confirmada && *confirmada != *identidad) {
      pendrive.descartar(kDiscoYaNoEsta);
      continue;
    }
    pendrive.disco = std::move(*disco);
    pendrive.identidad = std::move(*identidad);
  }
}

// The checks before the erase over the pendrives still in the job; each one they leave out is dropped.
Resultado<std::optional<std::uint64_t>> revisar(const Pedido& pedido, std::vector<PendriveEnCurso>& pendrives,
                                                plataforma::ImagenAbierta* imagen) {
  const auto vivos = en_curso(pendrives);
  Pedido de_vivos = pedido;
  de_vivos.pendrives.clear();
  std::vector<std::optional<std::uint64_t>> capacidades;
  for (const auto* pendrive : vivos) {
    de_vivos.pendrives.push_back({pendrive->id});
    capacidades.emplace_back(pendrive->disco.tamano);
  }
  auto revision = imagen != nullptr ? revisar_pedido(de_vivos, capacidades, *imagen)
                                    : revisar_pedido(de_vivos, capacidades, true);
  if (!revision) return fallo(revision.error());
  for (std::size_t i = 0; i < vivos.size(); ++i) {
    if (const auto& motivo = revision->descartes[i]) vivos[i]->descartar(*motivo);
  }
  return revision->tamano_imagen;
}

// Mode `copia` from a local file, checked against the checksum file beside it when there is one: that
// file is found (and its signature checked) before the erase, the image's SHA-256 is taken as the writer
// reads it, and a mismatch fails the whole run, so that no pendrive is called ready.
Resultado<void> grabar_archivo_comprobado(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                          plataforma::ImagenAbierta& imagen, ArchivoProgreso& progreso,
                                          const Cancelacion& cancelacion,
                                          const std::optional<plataforma::Llamante>& llamante) {
  auto suma = buscar_suma_para(encargo, progreso, llamante);
  if (!suma) return fallo(suma.error());
  auto grabado = grabar_archivo(encargo, pendrives, imagen.tamano, cancelacion, acceso_disco_del_sistema(),
                                digest_de(*suma), &imagen.archivo);
  std::optional<SumaEnCurso>& con_suma = *suma;
  if (!grabado || !con_suma || en_curso(pendrives).empty()) return grabado;
  return comprobar_con_suma(*con_suma, progreso);
}

// Everything after the progress file is open, up to each pendrive's own end. A failure returned
// concerns every pendrive still in the job.
Resultado<void> hacer_trabajo(const Encargo& encargo, const Agente& agente, ArchivoProgreso& progreso,
                              std::vector<PendriveEnCurso>& pendrives, const Cancelacion& cancelacion,
                              const std::optional<plataforma::Llamante>& llamante) {
  buscar_pendrives(encargo.pedido, pendrives);
  if (en_curso(pendrives).empty()) return {};
  // A request that came while the window waited for the administrator's password.
  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));
  // A local image is opened once, as the person who named it: what is checked is what is written,
  // whatever its path names meanwhile.
  std::optional<plataforma::ImagenAbierta> imagen;
  if (!encargo.pedido.desde_red() && encargo.pedido.modo != Modo::formatear) {
    auto abierta = plataforma::abrir_imagen(plataforma::ruta_de_texto(encargo.pedido.origen), llamante);
    if (!abierta) return fallo("No se puede leer la ISO: " + abierta.error());
    imagen = std::move(*abierta);
  }
  const auto tamano_imagen = revisar(encargo.pedido, pendrives, imagen ? &*imagen : nullptr);
  if (!tamano_imagen) return fallo(tamano_imagen.error());
  if (en_curso(pendrives).empty()) return {};

  switch (encargo.pedido.modo) {
    case Modo::formatear:
      for (auto* pendrive : en_curso(pendrives)) {
        if (auto hecho = formatear_pendrive(pendrive->disco, pendrive->identidad, pendrive->progreso); !hecho)
          pendrive->descartar(hecho.error());
      }
      return {};
    case Modo::windows:
      // A Windows ISO is always a local file, opened above.
      if (!imagen) return fallo(std::string(kIsoNoEsDeWindows));
      return preparar_windows(encargo, pendrives, imagen->archivo, cancelacion);
    case Modo::copia:
      if (encargo.pedido.desde_red() || !imagen)
        return descargar_y_grabar(encargo, pendrives, agente, cancelacion);
      return grabar_archivo_comprobado(encargo, pendrives, *imagen, progreso, cancelacion, llamante);
  }
  return {};
}

// With one pendrive its records are the run's own; with several each carries the pendrive's id.
ArchivoProgreso registros_del_pendrive(const ArchivoProgreso& progreso, const std::string& id,
                                       std::size_t pendrives) {
  return pendrives == 1 ? progreso : progreso.vista(id);
}

// The final records of the pendrives that are ready and, with several, the run's summary after them.
void cerrar_registros(ArchivoProgreso& progreso, std::vector<PendriveEnCurso>& pendrives) {
  const auto listos = en_curso(pendrives);
  for (auto* pendrive : listos) pendrive->progreso.aviso(kEtapaListo, "");
  if (pendrives.size() == 1) return;
  if (listos.empty()) {
    progreso.aviso(kEtapaError, "Ningún pendrive quedó listo.");
  } else {
    progreso.aviso(kEtapaListo, std::to_string(listos.size()) + " de " + std::to_string(pendrives.size()) +
                                    " pendrives listos");
  }
}

}  // namespace

int ejecutar_trabajo(const Encargo& encargo, const Agente& agente, ArchivoProgreso& progreso,
                     const Cancelacion& cancelacion, const std::optional<plataforma::Llamante>& llamante) {
  std::vector<PendriveEnCurso> pendrives;
  pendrives.reserve(encargo.pedido.pendrives.size());
  for (const auto& pedido : encargo.pedido.pendrives) {
    pendrives.push_back(
        {pedido.id, registros_del_pendrive(progreso, pedido.id, encargo.pedido.pendrives.size())});
  }
  if (auto hecho = hacer_trabajo(encargo, agente, progreso, pendrives, cancelacion, llamante); !hecho) {
    progreso.aviso(kEtapaError, hecho.error());
    return 1;
  }
  cerrar_registros(progreso, pendrives);
  return std::ranges::all_of(pendrives, [](const auto& p) { return !p.descartado; }) ? 0 : 1;
}

}  // namespace vorlane
