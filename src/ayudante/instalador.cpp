#include "ayudante/instalador.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "ayudante/bufer_alineado.h"
#include "ayudante/disco.h"
#include "nucleo/texto.h"
#include "plataforma/archivo.h"
#include "plataforma/dispositivo.h"
#include "plataforma/instalacion.h"
#include "plataforma/sha256.h"
#include "plataforma/sistema.h"
#include "servicios/pedido.h"

namespace vorlane {

namespace {

namespace fs = std::filesystem;

// FAT32 holds files below 4 GiB.
constexpr std::uint64_t kLimiteFat32 = 4'294'967'296ULL;
constexpr std::size_t kTamanoBufer = std::size_t{4} * 1024 * 1024;
constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

// A path as message text: UTF-8, with whatever is not UTF-8 in a name shown as U+FFFD, so that the
// message can travel in a progress record.
std::string texto_ruta(const fs::path& ruta) { return utf8_con_reemplazo(plataforma::texto_de_ruta(ruta)); }

std::string error_de(const std::error_code& ec) { return plataforma::texto_error(ec); }

bool existe(const fs::path& ruta) {
  std::error_code ec;
  const auto estado = fs::status(ruta, ec);
  return !ec && estado.type() != fs::file_type::not_found;
}

// Whether `relativa` exists below `raiz` with its names in any letter case, as Windows finds them: an
// ISO whose folder is called SOURCES is still a Windows ISO where names are case-sensitive.
bool existe_sin_mayusculas(const fs::path& raiz, const fs::path& relativa) {
  fs::path actual = raiz;
  for (const auto& nombre : relativa) {
    if (existe(actual / nombre)) {
      actual /= nombre;
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(actual, ec);
    const fs::directory_iterator fin;
    for (; !ec && it != fin; it.increment(ec)) {
      if (iguales_sin_mayusculas(it->path().filename().string(), nombre.string())) break;
    }
    if (ec || it == fin) return false;
    actual = it->path();
  }
  return existe(actual);
}

bool es_iso_de_windows(const fs::path& origen) {
  for (const char* relativa : {"sources/install.wim", "sources/install.esd", "sources/boot.wim"}) {
    if (existe_sin_mayusculas(origen, relativa)) return true;
  }
  return false;
}

// Whether the relative path names sources/install.wim. The comparison is in lower case; an ASCII
// lower-casing gives the same answer as a full Unicode one here, since the only letters that lower-case
// to ASCII are the ASCII capitals and the Kelvin sign (to "k", absent from the name compared), and a
// dotted capital I lower-cases to two characters.
bool es_install_wim(const fs::path& relativa) {
  std::string texto = texto_ruta(relativa);
  std::ranges::replace(texto, '\\', '/');
  return iguales_sin_mayusculas(texto, "sources/install.wim");
}

// The relative path as the user sees it in the message, written the Windows way.
std::string ruta_windows(const fs::path& relativa) {
  std::string texto = texto_ruta(relativa);
  std::ranges::replace(texto, '/', '\\');
  return texto;
}

// The ISO's tree and the bytes it holds, once everything that refuses it has been checked.
struct ArbolRevisado {
  std::vector<EntradaArbol> lista;
  std::uint64_t total = 0;
};

// Everything that can refuse the ISO, checked on its files alone: not a Windows ISO, a link, a file
// too large for FAT32 that cannot be split.
Resultado<ArbolRevisado> revisar_arbol(const fs::path& origen) {
  if (!es_iso_de_windows(origen)) return fallo(std::string(kIsoNoEsDeWindows));
  ArbolRevisado arbol;
  if (auto listado = listar_arbol(origen, arbol.lista); !listado) return fallo(listado.error());

  // A link in an image may point at any file of this computer, which must never reach the pendrive;
  // a real Windows ISO holds none.
  for (const auto& entrada : arbol.lista) {
    if (entrada.enlace) {
      return fallo("La ISO contiene un enlace (" + ruta_windows(entrada.ruta.lexically_relative(origen)) +
                   "), que una ISO de Windows no trae: no se copió.");
    }
  }
  for (const auto& entrada : arbol.lista) {
    const std::uint64_t tamano = entrada.tamano.value_or(0);
    const fs::path relativa = entrada.ruta.lexically_relative(origen);
    if (tamano >= kLimiteFat32 && !es_install_wim(relativa)) {
      return fallo(ruta_windows(relativa) + " pesa más de 4 GB y no cabe en FAT32.");
    }
    arbol.total += tamano;
  }
  return arbol;
}

// A file of the ISO that cannot be read: the ISO is damaged or its disk failing.
std::string no_se_lee(const fs::path& fuente) {
  return "No se puede leer " + texto_ruta(fuente) +
         " de la ISO: puede estar dañada o su disco fallando. Vuelve a descargarla o cópiala a otro disco.";
}

// Copies one file below 4 GiB, adding each block to `hecho`. Nothing is removed after a failure: what
// was written stays, as far as it got. With `huella`, the bytes copied are also added to that digest.
Resultado<void> copiar_archivo(const fs::path& fuente, const fs::path& destino, std::span<std::byte> bufer,
                               std::uint64_t& hecho, std::uint64_t total, ArchivoProgreso& progreso,
                               const Cancelacion& cancelacion, plataforma::Sha256* huella) {
  auto entrada = plataforma::Archivo::abrir_lectura_sin_enlaces(fuente);
  if (!entrada) return fallo(con_detalle(no_se_lee(fuente), entrada.error()));
  auto salida = plataforma::Archivo::crear(destino);
  if (!salida) {
    return fallo(
        con_detalle("No se pudo crear " + texto_ruta(destino) +
                        " en el pendrive: vuelve a intentarlo; si vuelve a pasar, prueba con otro pendrive.",
                    salida.error()));
  }
  for (;;) {
    const auto leidos = entrada->leer(bufer);
    if (!leidos) return fallo(con_detalle(no_se_lee(fuente), leidos.error()));
    if (*leidos == 0) break;
    if (auto escrito = salida->escribir_todo(bufer.first(*leidos)); !escrito) {
      return fallo("Error al escribir en el pendrive: " + escrito.error());
    }
    if (huella != nullptr) huella->actualizar(bufer.first(*leidos));
    hecho += *leidos;
    progreso.avance(kEtapaCopiando, hecho, total);
    if (cancelada(cancelacion)) break;
  }
  if (auto sincronizado = salida->sincronizar(); !sincronizado) return sincronizado;
  return salida->cerrar();
}

// The names of the regular files in `carpeta` now; none when it cannot be listed.
std::set<fs::path> archivos_en(const fs::path& carpeta) {
  std::set<fs::path> nombres;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) nombres.insert(it->path().filename());
  }
  return nombres;
}

// What was copied, read back from the pendrive itself: the caches of the disk dropped, the volume
// mounted again for reading, every file compared, and the volume let go again whatever the outcome.
Resultado<void> releer_instalador(const std::string& id_disco, plataforma::VolumenDestino& volumen,
                                  const std::vector<ArchivoEsperado>& esperados, ArchivoProgreso& progreso,
                                  const Cancelacion& cancelacion) {
  if (cancelada(cancelacion)) return fallo(std::string(kGrabacionCancelada));
  if (auto vaciada = plataforma::vaciar_cache(id_disco); !vaciada)
    return fallo("No se pudo leer el pendrive para comprobarlo: " + vaciada.error());
  if (auto montado = volumen.montar_para_leer(); !montado)
    return fallo("No se pudo leer el pendrive para comprobarlo: " + montado.error());
  auto comparado = verificar_archivos(volumen.raiz(), esperados, progreso, cancelacion);
  auto soltado = volumen.soltar();
  if (!comparado) return comparado;
  return soltado;
}

}  // namespace

Resultado<void> listar_arbol(const fs::path& carpeta, std::vector<EntradaArbol>& lista) {
  std::error_code ec;
  fs::directory_iterator it(carpeta, ec);
  if (ec) return fallo(texto_ruta(carpeta) + ": " + error_de(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entrada = *it;
    // Read as the entry itself, never what a link points to.
    const auto estado = entrada.symlink_status(ec);
    if (ec) return fallo(error_de(ec));
    if (fs::is_symlink(estado)) {
      lista.push_back({entrada.path(), 0, true});
      continue;
    }
    if (fs::is_directory(estado)) {
      lista.push_back({entrada.path(), std::nullopt});
      if (auto dentro = listar_arbol(entrada.path(), lista); !dentro) return dentro;
      continue;
    }
    const std::uint64_t tamano = entrada.file_size(ec);
    if (ec) return fallo(error_de(ec));
    lista.push_back({entrada.path(), tamano});
  }
  if (ec) return fallo(error_de(ec));
  return {};
}

Resultado<void> copiar_instalador(const fs::path& origen, const fs::path& destino, ArchivoProgreso& progreso,
                                  const Cancelacion& cancelacion, std::vector<ArchivoEsperado>* esperados) {
  auto arbol = revisar_arbol(origen);
  if (!arbol) return fallo(arbol.error());
  const auto& [lista, total] = *arbol;
  std::uint64_t hecho = 0;
  auto memoria = BuferAlineado::reservar(kTamanoBufer);
  if (!memoria) return fallo("No se pudieron copiar los archivos: " + memoria.error());
  const std::span<std::byte> bufer = memoria->bytes();

  for (const auto& entrada : lista) {
    if (cancelada(cancelacion)) return fallo(std::string(kGrabacionCancelada));
    const fs::path relativa = entrada.ruta.lexically_relative(origen);
    const fs::path ruta_destino = destino / relativa;
    if (!entrada.tamano) {  // a folder
      std::error_code ec;
      fs::create_directories(ruta_destino, ec);
      if (ec) return fallo(texto_ruta(ruta_destino) + ": " + error_de(ec));
      if (esperados != nullptr) esperados->push_back({relativa, std::nullopt, {}});
      continue;
    }
    const std::uint64_t tamano = *entrada.tamano;
    if (tamano < kLimiteFat32) {
      std::optional<plataforma::Sha256> huella;
      if (esperados != nullptr) huella.emplace();
      if (auto copia = copiar_archivo(entrada.ruta, ruta_destino, bufer, hecho, total, progreso, cancelacion,
                                      huella ? &*huella : nullptr);
          !copia) {
        return copia;
      }
      if (huella) esperados->push_back({relativa, tamano, huella->terminar()});
      continue;
    }
    progreso.aviso(kEtapaDividiendo, "Dividiendo install.wim en partes (tarda varios minutos)…");
    const fs::path carpeta_partes = ruta_destino.parent_path();
    const auto antes = archivos_en(carpeta_partes);
    if (auto division = plataforma::dividir_wim(entrada.ruta, carpeta_partes / "install.swm"); !division) {
      return division;
    }
    // The parts are whatever the split added to the folder, under the tool's own names; their digests
    // are taken now, while what the tool wrote is still at hand, to be compared once read back.
    if (esperados != nullptr) {
      for (const auto& nombre : archivos_en(carpeta_partes)) {
        if (antes.contains(nombre)) continue;
        auto parte = describir_archivo(destino, relativa.parent_path() / nombre);
        if (!parte) return fallo(parte.error());
        esperados->push_back(std::move(*parte));
      }
    }
    hecho += tamano;
    progreso.avance(kEtapaCopiando, hecho, total);
  }
  // A file cut short by a cancellation is closed and flushed like any other, then the copy stops.
  if (cancelada(cancelacion)) return fallo(std::string(kGrabacionCancelada));
  return {};
}

std::uint64_t espacio_instalador(std::uint64_t tamano_disco) {
  if (const auto mib = plataforma::tamano_particion_mib(tamano_disco)) return *mib * kMiB;
  return tamano_disco > kMiB ? tamano_disco - kMiB : 0;
}

Resultado<std::uint64_t> medir_instalador(const fs::path& origen) {
  auto arbol = revisar_arbol(origen);
  if (!arbol) return fallo(arbol.error());
  return arbol->total;
}

namespace {

// One pendrive made an installer from the mounted ISO, whose files hold `contenido` bytes.
Resultado<void> preparar_en_pendrive(const plataforma::IsoMontada& iso, std::uint64_t contenido,
                                     const std::string& id, const Disco& disco,
                                     const plataforma::IdentidadDisco& identidad, ArchivoProgreso& progreso,
                                     const Cancelacion& cancelacion) {
  if (const std::uint64_t espacio = espacio_instalador(disco.tamano); contenido > espacio) {
    return fallo("Los archivos de la ISO ocupan " + tamano_legible(contenido) + " y en el pendrive caben " +
                 tamano_legible(espacio) + ": elige un pendrive más grande. No se tocó nada.");
  }

  auto volumen = plataforma::VolumenDestino::reservar();
  if (!volumen) return fallo(volumen.error());

  progreso.aviso(kEtapaPreparando, "Borrando y formateando el pendrive…");
  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));
  // The hold ends with the erase: the partitioning and format tools open the disk and its new
  // partition themselves, which an exclusive hold would refuse.
  if (auto borrado = borrar_disco(id, identidad); !borrado) return fallo(borrado.error());
  if (auto creado = volumen->crear(id, disco.tamano, confirmacion_de(id, identidad)); !creado) return creado;

  if (cancelada(cancelacion)) return fallo(std::string(kGrabacionCancelada));
  std::vector<ArchivoEsperado> esperados;
  const auto copia = copiar_instalador(iso.raiz(), volumen->raiz(), progreso, cancelacion, &esperados);
  if (copia) progreso.aviso(kEtapaTerminando, "Terminando de grabar (no lo desconectes)…");
  // The pendrive first (let go, then read back from the device): when the page says the pendrive is
  // ready, nothing of it is left mounted or cached.
  const auto soltado = volumen->soltar();
  const auto verificado = copia && soltado ? releer_instalador(id, *volumen, esperados, progreso, cancelacion)
                                           : Resultado<void>{};
  if (!copia) return copia;
  if (!soltado) return soltado;
  return verificado;
}

}  // namespace

Resultado<void> preparar_windows(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                 const plataforma::Archivo& archivo_iso, const Cancelacion& cancelacion) {
  // The ISO is mounted and looked at before any pendrive is touched: a Linux ISO chosen on the Windows
  // card or a file FAT32 cannot hold ends the job with nothing erased. Whatever ends the job from here
  // on unmounts the ISO again, then flushes.
  auto iso = plataforma::IsoMontada::montar(archivo_iso, plataforma::ruta_de_texto(encargo.pedido.origen));
  if (!iso) return fallo(iso.error());
  const auto contenido = medir_instalador(iso->raiz());
  if (!contenido) return fallo(contenido.error());
  // One pendrive after the other from the one mount: the copy reads the ISO, which gains nothing from
  // being read by several at once.
  for (auto* pendrive : en_curso(pendrives)) {
    auto preparado = preparar_en_pendrive(*iso, *contenido, pendrive->id, pendrive->disco,
                                          pendrive->identidad, pendrive->progreso, cancelacion);
    if (!preparado) pendrive->descartar(preparado.error());
  }
  iso->desmontar();
  plataforma::sincronizar_escrituras();
  return {};
}

}  // namespace vorlane
