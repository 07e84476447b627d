#include "servicios/pedido.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "nucleo/texto.h"
#include "plataforma/discos/discos.h"
#include "plataforma/discos/listado.h"
#include "plataforma/sistema.h"

namespace vorlane {

bool Pedido::desde_red() const { return modo == Modo::copia && empieza_con(origen, "https://"); }

ReparoDePendrives revisar_pendrives(Modo modo, std::span<const std::string> ids) {
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (std::find(ids.begin(), it, *it) != it) return {ReparoPendrives::repetido, *it};
  }
  if (modo == Modo::formatear && ids.size() > 1) return {ReparoPendrives::formatear_varios, {}};
  return {};
}

bool Revision::todos_descartados() const {
  return std::ranges::all_of(descartes, [](const auto& descarte) { return descarte.has_value(); });
}

Resultado<Revision> revisar_pedido(const Pedido& pedido,
                                   std::span<const std::optional<std::uint64_t>> capacidades,
                                   bool leer_obligatorio) {
  Revision revision;
  revision.descartes.resize(pedido.pendrives.size());
  if (pedido.desde_red()) {
    // The digest is the only check of what was written, so the job does not start without it.
    if (!pedido.sha256) return fallo(kFaltaSha256);
    return revision;
  }
  if (pedido.modo == Modo::formatear) return revision;

  const auto ruta = plataforma::ruta_de_texto(pedido.origen);
  std::error_code ec;
  const std::uint64_t tamano = std::filesystem::file_size(ruta, ec);
  if (ec) {
    if (leer_obligatorio) return fallo("No se puede leer la ISO: " + plataforma::texto_error(ec));
  } else {
    revision.tamano_imagen = tamano;
  }
  for (std::size_t i = 0; i < pedido.pendrives.size(); ++i) {
    if (archivo_en_disco(ruta, pedido.pendrives[i].id))
      revision.descartes[i] = std::string(kImagenEnElPendrive);
  }
  if (revision.todos_descartados()) return revision;

  // What the file is, told from its first bytes: an empty file is never written, and the installer
  // takes only a CD/DVD image. Any other file is copied as the person chose it.
  const auto tipo = leer_tipo_imagen(ruta);
  if (!tipo) {
    if (leer_obligatorio) return fallo("No se puede leer la ISO: " + tipo.error());
    return revision;
  }
  if (*tipo == TipoImagen::vacia) return fallo(std::string(kImagenVacia));
  if (pedido.modo == Modo::windows && !es_imagen_optica(*tipo)) return fallo(std::string(kIsoNoEsDeWindows));
  if (pedido.modo == Modo::copia && revision.tamano_imagen) {
    for (std::size_t i = 0; i < pedido.pendrives.size() && i < capacidades.size(); ++i) {
      if (!revision.descartes[i] && capacidades[i] && *revision.tamano_imagen > *capacidades[i])
        revision.descartes[i] = kPendriveMasChico;
    }
  }
  return revision;
}

}  // namespace vorlane
