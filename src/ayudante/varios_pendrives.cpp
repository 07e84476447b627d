#include "ayudante/varios_pendrives.h"

#include <algorithm>
#include <filesystem>

#include "ayudante/disco.h"
#include "ayudante/fuente_imagen.h"
#include "ayudante/grabacion_desde_red.h"
#include "ayudante/grabador.h"
#include "ayudante/instalador.h"
#include "ayudante/reparto.h"
#include "ayudante/verificacion.h"
#include "nucleo/rol.h"
#include "nucleo/texto.h"
#include "plataforma/discos/listado.h"
#include "plataforma/sha256.h"
#include "plataforma/sistema.h"
#include "servicios/tipo_imagen.h"

namespace vorlane {

namespace {

std::uint64_t mayor_capacidad(const std::vector<PendriveEnCurso*>& vivos) {
  std::uint64_t mayor = 0;
  for (const auto* pendrive : vivos) mayor = std::max(mayor, pendrive->disco.tamano);
  return mayor;
}

// Drops every pendrive still in the job that cannot hold `tamano` bytes.
void descartar_chicos(std::vector<PendriveEnCurso>& pendrives, std::uint64_t tamano) {
  for (auto* pendrive : en_curso(pendrives)) {
    if (tamano > pendrive->disco.tamano) pendrive->descartar(kPendriveMasChico);
  }
}

// The image onto every pendrive still in the job: each erased, opened and probed (all at once), the
// image read once and written to all, then each read back (all at once). Each failure drops its
// pendrive; the result is the pendrives written and read back well, rescanned already. `preparando`,
// when given, is announced to each before the erase. Fails only on a cancel before anything is erased.
Resultado<std::vector<PendriveEnCurso*>> grabar_imagen(std::vector<PendriveEnCurso>& pendrives,
                                                       ImagenAGrabar& por_grabar, const std::string& etapa,
                                                       const char* preparando,
                                                       const Cancelacion& cancelacion) {
  if (const auto tamano = por_grabar.tamano_imagen()) descartar_chicos(pendrives, *tamano);
  const auto vivos = en_curso(pendrives);
  // Room for the digest of every MiB the largest of them can take, before any is touched.
  auto reservadas = HuellasPorMiB::reservar(por_grabar.tamano_imagen().value_or(mayor_capacidad(vivos)));
  if (!reservadas) return fallo("Error al escribir en el pendrive: " + reservadas.error());
  if (preparando != nullptr) {
    for (auto* pendrive : vivos) pendrive->progreso.aviso(kEtapaPreparando, preparando);
  }
  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));

  std::vector<plataforma::Archivo> crudos(vivos.size());
  const auto abiertos = en_paralelo(vivos.size(), [&](std::size_t i) -> Resultado<void> {
    const Disco& disco = vivos[i]->disco;
    auto crudo = abrir_disco(disco.id, vivos[i]->identidad);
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
    reescanear_discos(escritos[j]->disco.id);
    listos.push_back(escritos[j]);
  }
  return listos;
}

// Everything after the progress file is open, up to each pendrive's own end. A failure returned
// concerns every pendrive still in the job.
Resultado<void> hacer_en_varios(const Encargo& encargo, const Agente& agente,
                                std::vector<PendriveEnCurso>& pendrives, const Cancelacion& cancelacion) {
  const auto modo = leer_modo(encargo.modo);
  if (modo != Modo::copia && modo != Modo::windows) return fallo("modo desconocido: " + encargo.modo);
  for (auto& pendrive : pendrives) {
    auto disco = buscar_disco(pendrive.id);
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
    pendrive.disco = std::move(*disco);
    pendrive.identidad = std::move(*identidad);
  }
  if (en_curso(pendrives).empty()) return {};
  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));

  if (modo == Modo::copia && empieza_con(encargo.origen, "https://"))
    return descargar_y_grabar_en_varios(encargo, pendrives, agente, cancelacion);
  const auto ruta = plataforma::ruta_de_texto(encargo.origen);
  std::error_code ec;
  const std::uint64_t tamano = std::filesystem::file_size(ruta, ec);
  if (ec) return fallo("No se puede leer la ISO: " + plataforma::texto_error(ec));
  for (auto* pendrive : en_curso(pendrives)) {
    if (archivo_en_disco(ruta, pendrive->disco.id)) pendrive->descartar(std::string(kImagenEnElPendrive));
  }
  if (en_curso(pendrives).empty()) return {};
  const auto tipo = leer_tipo_imagen(ruta);
  if (!tipo) return fallo("No se puede leer la ISO: " + tipo.error());
  if (*tipo == TipoImagen::vacia) return fallo(std::string(kImagenVacia));
  if (modo == Modo::copia) return grabar_archivo_en_varios(encargo, pendrives, tamano, cancelacion);
  if (!es_imagen_optica(*tipo)) return fallo(std::string(kIsoNoEsDeWindows));
  return preparar_windows_en_varios(encargo, pendrives, cancelacion);
}

}  // namespace

void PendriveEnCurso::descartar(const std::string& motivo) {
  progreso.aviso(kEtapaError, motivo);
  descartado = true;
}

std::vector<PendriveEnCurso*> en_curso(std::vector<PendriveEnCurso>& pendrives) {
  std::vector<PendriveEnCurso*> vivos;
  for (auto& pendrive : pendrives) {
    if (!pendrive.descartado) vivos.push_back(&pendrive);
  }
  return vivos;
}

Resultado<void> grabar_archivo_en_varios(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                         std::uint64_t tamano_imagen, const Cancelacion& cancelacion) {
  descartar_chicos(pendrives, tamano_imagen);
  if (en_curso(pendrives).empty()) return {};
  auto imagen = plataforma::Archivo::abrir_lectura(plataforma::ruta_de_texto(encargo.origen));
  if (!imagen) return fallo("No se puede leer la ISO: " + imagen.error());
  // A compressed image is decoded up to the largest pendrive; each smaller one is dropped on its own
  // once the image grows past it.
  auto por_grabar = ImagenAGrabar::de_archivo(*imagen, tamano_imagen, mayor_capacidad(en_curso(pendrives)));
  if (!por_grabar) return fallo(por_grabar.error());
  auto listos =
      grabar_imagen(pendrives, *por_grabar, kEtapaEscribiendo, "Preparando el pendrive…", cancelacion);
  (void)imagen->cerrar();
  if (!listos) return fallo(listos.error());
  return {};
}

Resultado<void> descargar_y_grabar_en_varios(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                             const Agente& agente, const Cancelacion& cancelacion) {
  // The digest is the only check of what was written, so the job does not start without it.
  if (!encargo.sha256) return fallo("falta el SHA-256 de la descarga");
  for (auto* pendrive : en_curso(pendrives))
    pendrive->progreso.aviso(kEtapaPreparando, "Conectando con el servidor…");

  // Every failure up to the size check leaves the pendrives as they were: they are erased only after.
  auto respuesta = agente.obtener(encargo.origen);
  if (!respuesta) return fallo("No se pudo descargar: " + respuesta.error());
  std::uint64_t total = 0;
  if (auto valor = respuesta->cabecera("content-length")) total = leer_content_length(*valor).value_or(0);
  descartar_chicos(pendrives, total);
  if (en_curso(pendrives).empty()) return {};

  plataforma::Sha256 sha;
  FuenteRespuesta respuesta_fuente(*respuesta);
  auto por_grabar = ImagenAGrabar::de_red(respuesta_fuente, total, mayor_capacidad(en_curso(pendrives)), sha);
  if (!por_grabar) return fallo(por_grabar.error());
  auto listos = grabar_imagen(pendrives, *por_grabar, kEtapaDescargandoGrabando, nullptr, cancelacion);
  if (!listos) return fallo(listos.error());
  if (listos->empty() || iguales_sin_mayusculas(*encargo.sha256, sha.terminar())) return {};
  for (auto* pendrive : *listos) pendrive->descartar(kDescargaNoCoincide);
  return {};
}

int ejecutar_en_varios(const Encargo& encargo, const Agente& agente, ArchivoProgreso& progreso,
                       const Cancelacion& cancelacion) {
  std::vector<PendriveEnCurso> pendrives;
  for (const auto& id : encargo.pendrives()) pendrives.push_back({id, progreso.vista(id)});
  if (auto hecho = hacer_en_varios(encargo, agente, pendrives, cancelacion); !hecho) {
    progreso.aviso(kEtapaError, hecho.error());
    return 1;
  }
  const auto listos = en_curso(pendrives);
  for (auto* pendrive : listos) pendrive->progreso.aviso(kEtapaListo, "");
  if (listos.empty()) {
    progreso.aviso(kEtapaError, "Ningún pendrive quedó listo.");
  } else {
    progreso.aviso(kEtapaListo, std::to_string(listos.size()) + " de " + std::to_string(pendrives.size()) +
                                    " pendrives listos");
  }
  return listos.size() == pendrives.size() ? 0 : 1;
}

}  // namespace vorlane
