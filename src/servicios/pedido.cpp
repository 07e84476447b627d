#include "servicios/pedido.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "nucleo/texto.h"
#include "plataforma/discos/discos.h"
#include "plataforma/discos/listado.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {

// Decimal digits only, no leading zero but for 0 itself, within 64 bits.
std::optional<std::uint64_t> numero_exacto(std::string_view texto) {
  // Twenty digits is the length of 18446744073709551615, the largest 64-bit value, so a longer
  // text is refused before it is converted.
  if (texto.empty() || texto.size() > 20 || (texto.size() > 1 && texto.front() == '0')) return std::nullopt;
  if (!std::ranges::all_of(texto, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return leer_u64(texto);
}

// Each pair of digits gives one byte: "53" is (5 << 4) | 3, or 0x53. An empty text gives an empty
// string, not nothing, so a disk with no serial number can still be read back.
std::optional<std::string> bytes_de_hexadecimal(std::string_view texto) {
  if (texto.size() % 2 != 0) return std::nullopt;
  const auto valor = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(texto.size() / 2);
  for (std::size_t i = 0; i < texto.size(); i += 2) {
    const int alto = valor(texto[i]);
    const int bajo = valor(texto[i + 1]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((alto << 4) | bajo));
  }
  return bytes;
}

}  // namespace

std::string texto_identidad(const std::string& id, const plataforma::IdentidadDisco& identidad) {
  return id + ":" + std::to_string(identidad.secuencia) + ":" + std::to_string(identidad.numero) + ":" +
         std::to_string(identidad.tamano) + ":" + hexadecimal(identidad.modelo) + ":" +
         hexadecimal(identidad.serie);
}

// Splits on every ':' and keeps empty fields, so a text ending in ':' has an empty last field, as
// a disk without a serial number needs. An id that itself held a ':' would make a seventh field
// and be refused.
std::optional<IdentidadConId> leer_identidad(std::string_view texto) {
  std::vector<std::string_view> campos;
  for (std::size_t inicio = 0;;) {
    const auto fin = texto.find(':', inicio);
    campos.push_back(
        texto.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  if (campos.size() != 6 || campos[0].empty()) return std::nullopt;
  const auto secuencia = numero_exacto(campos[1]);
  const auto numero = numero_exacto(campos[2]);
  const auto tamano = numero_exacto(campos[3]);
  auto modelo = bytes_de_hexadecimal(campos[4]);
  auto serie = bytes_de_hexadecimal(campos[5]);
  if (!secuencia || !numero || !tamano || !modelo || !serie) return std::nullopt;
  return IdentidadConId{std::string(campos[0]),
                        {*secuencia, *numero, *tamano, std::move(*modelo), std::move(*serie)}};
}

bool Pedido::desde_red() const { return modo == Modo::copia && empieza_con(origen, "https://"); }

// Each id is searched for only among those before it, so the second appearance is the one
// reported. Repetition is looked at first: formatting "sdb" and "sdb" answers `repetido`, not
// `formatear_varios`.
ReparoDePendrives revisar_pendrives(Modo modo, std::span<const std::string> ids) {
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (std::find(ids.begin(), it, *it) != it) return {ReparoPendrives::repetido, *it};
  }
  if (modo == Modo::formatear && ids.size() > 1) return {ReparoPendrives::formatear_varios, {}};
  return {};
}

// Also true when there are no pendrives at all.
bool Revision::todos_descartados() const {
  return std::ranges::all_of(descartes, [](const auto& descarte) { return descarte.has_value(); });
}

namespace {

// What the checks learn of a local image, by its path (the window) or on the open file (the helper).
struct DatosImagen {
  // Functions rather than values, so that a check that ends early never touches the image for
  // facts it does not need.
  std::function<Resultado<std::uint64_t>()> tamano;
  std::function<bool(const std::string& id)> en_disco;
  std::function<Resultado<TipoImagen>()> tipo;
};

Resultado<Revision> revisar_con(const Pedido& pedido,
                                std::span<const std::optional<std::uint64_t>> capacidades,
                                bool leer_obligatorio, const DatosImagen& datos) {
  Revision revision;
  // Sized before any return, so that entry i matches pendrive i in every successful result.
  revision.descartes.resize(pedido.pendrives.size());
  if (pedido.desde_red()) {
    // The digest is the only check of what was written, so the job does not start without it.
    if (!pedido.sha256) return fallo(kFaltaSha256);
    return revision;
  }
  if (pedido.modo == Modo::formatear) return revision;

  // Without `leer_obligatorio` an unreadable size stays empty, and the comparison with the
  // capacities is skipped.
  if (auto tamano = datos.tamano()) {
    revision.tamano_imagen = *tamano;
  } else if (leer_obligatorio) {
    return fallo("No se puede leer la ISO: " + tamano.error());
  }
  for (std::size_t i = 0; i < pedido.pendrives.size(); ++i) {
    if (datos.en_disco(pedido.pendrives[i].id)) revision.descartes[i] = std::string(kImagenEnElPendrive);
  }
  if (revision.todos_descartados()) return revision;

  // What the file is, told from its first bytes: an empty file is never written, and the installer
  // takes only a CD/DVD image. Any other file is copied as the person chose it.
  const auto tipo = datos.tipo();
  if (!tipo) {
    if (leer_obligatorio) return fallo("No se puede leer la ISO: " + tipo.error());
    return revision;
  }
  if (*tipo == TipoImagen::vacia) return fallo(std::string(kImagenVacia));
  if (pedido.modo == Modo::windows && !es_imagen_optica(*tipo)) return fallo(std::string(kIsoNoEsDeWindows));
  // A pendrive already left out keeps its first reason, and one with an unknown or absent capacity
  // stays in. An exact fit is accepted: 8000 bytes go on a capacity of 8000, 8001 do not.
  if (pedido.modo == Modo::copia && revision.tamano_imagen) {
    for (std::size_t i = 0; i < pedido.pendrives.size() && i < capacidades.size(); ++i) {
      if (!revision.descartes[i] && capacidades[i] && *revision.tamano_imagen > *capacidades[i])
        revision.descartes[i] = kPendriveMasChico;
    }
  }
  return revision;
}

}  // namespace

Resultado<Revision> revisar_pedido(const Pedido& pedido,
                                   std::span<const std::optional<std::uint64_t>> capacidades,
                                   bool leer_obligatorio) {
  const auto ruta = plataforma::ruta_de_texto(pedido.origen);
  return revisar_con(pedido, capacidades, leer_obligatorio,
                     {[&ruta]() -> Resultado<std::uint64_t> {
                        // The error code keeps file_size from throwing; it is checked before the
                        // size, which means nothing on failure.
                        std::error_code ec;
                        const std::uint64_t tamano = std::filesystem::file_size(ruta, ec);
                        if (ec) return fallo(plataforma::texto_error(ec));
                        return tamano;
                      },
                      [&ruta](const std::string& id) { return archivo_en_disco(ruta, id); },
                      [&ruta] { return leer_tipo_imagen(ruta); }});
}

Resultado<Revision> revisar_pedido(const Pedido& pedido,
                                   std::span<const std::optional<std::uint64_t>> capacidades,
                                   plataforma::ImagenAbierta& imagen) {
  return revisar_con(
      pedido, capacidades, true,
      {[&imagen]() -> Resultado<std::uint64_t> { return imagen.tamano; },
       [&imagen](const std::string& id) { return dispositivo_en_disco(imagen.dispositivo, id); },
       [&imagen]() -> Resultado<TipoImagen> {
         auto tipo = leer_tipo_imagen(imagen.archivo);
         // Rewinds even when the kind could not be read, and a failed rewind is reported in place
         // of the kind, since the job would otherwise start past the first byte.
         if (auto vuelta = imagen.archivo.posicionar(0); !vuelta) return fallo(vuelta.error());
         return tipo;
       }});
}

}  // namespace vorlane
