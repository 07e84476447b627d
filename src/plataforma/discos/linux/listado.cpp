#include "plataforma/discos/listado.h"

#include "nucleo/texto.h"
#include "plataforma/discos/linux/discos_del_sistema.h"
#include "plataforma/discos/linux/textos/lsblk.h"
#include "plataforma/herramientas.h"

namespace vorlane {

namespace {

constexpr std::string_view kListaIlegible =
    "No se pudo leer la lista de discos del sistema: vuelve a intentarlo en un momento; si sigue igual, "
    "desconecta el pendrive y vuelve a conectarlo.";

}  // namespace

// lsblk is found through PATH like every other tool, never by a fixed path.
Resultado<std::vector<Disco>> listar_discos() {
  auto salida = ejecutar("lsblk", argumentos_lsblk());
  if (!salida) return fallo(con_detalle(kListaIlegible, salida.error()));
  // Read after lsblk, so that a disk that appeared meanwhile is judged too.
  const plataforma::RaizSistema raiz;
  return leer_lsblk(*salida, {.del_sistema = plataforma::discos_del_sistema(raiz),
                              .tarjetas_sd = plataforma::tarjetas_sd(raiz)});
}

bool archivo_en_disco(const std::filesystem::path& ruta, const std::string& id) {
  return plataforma::discos_bajo_archivo(plataforma::RaizSistema{}, ruta).contains(id);
}

}  // namespace vorlane
