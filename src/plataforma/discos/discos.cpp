/*
 * Parses the listing tool's output as JSON, filters described entries into the disks on offer, and
 * turns a disk into JSON. An entry that fails a check is dropped without an error, so an empty
 * list is a valid result; only unreadable output is a failure.
 */
#include "plataforma/discos/discos.h"

#include <algorithm>

#include "nucleo/texto.h"

namespace vorlane {

nlohmann::ordered_json disco_a_json(const Disco& disco) {
  // The ordered type keeps insertion order; plain json would sort the keys.
  nlohmann::ordered_json objeto;
  objeto["id"] = disco.id;
  objeto["nombre"] = disco.nombre;
  objeto["tamano"] = disco.tamano;
  objeto["detalle"] = disco.detalle;
  objeto["tipo"] = disco.tipo;
  objeto["etiquetas"] = disco.etiquetas;
  return objeto;
}

namespace {

std::optional<Disco> disco_de_entrada(const EntradaDisco& entrada) {
  // Only a disk known not to hold the system may be offered: unknown counts as holding it.
  if (entrada.sistema != false) return std::nullopt;
  if (!entrada.id || entrada.tamano == 0) return std::nullopt;
  Disco disco;
  disco.id = *entrada.id;
  disco.nombre = recortar(entrada.modelo);
  disco.tipo = entrada.tipo;
  // Needs `tipo` already set, as it picks the fallback name.
  if (disco.nombre.empty()) disco.nombre = disco.tipo == kTipoTarjetaSd ? "Tarjeta SD" : "Disco USB";
  disco.tamano = entrada.tamano;
  disco.detalle = "Disco " + disco.id;
  if (const auto letras = recortar(entrada.letras); !letras.empty()) {
    disco.detalle += " \u00B7 ";
    disco.detalle += letras;
  }
  for (const auto& etiqueta : entrada.etiquetas) {
    auto limpia = recortar(etiqueta);
    // Compared after trimming, so "DATOS" and " DATOS " give one label, at the place of the first.
    if (!limpia.empty() && std::ranges::find(disco.etiquetas, limpia) == disco.etiquetas.end()) {
      disco.etiquetas.emplace_back(limpia);
    }
  }
  return disco;
}

}  // namespace

std::vector<Disco> discos_de_entradas(const std::vector<EntradaDisco>& entradas) {
  std::vector<Disco> discos;
  for (const auto& entrada : entradas) {
    if (auto disco = disco_de_entrada(entrada)) discos.push_back(std::move(*disco));
  }
  return discos;
}

Resultado<nlohmann::json> leer_respuesta_de_lista(std::string_view salida) {
  try {
    // Empty output also throws here, so a silent tool gives a failure and not an empty list.
    return nlohmann::json::parse(recortar(salida));
  } catch (const nlohmann::json::exception& e) {
    return fallo("No se pudo leer la lista de discos: " + std::string(descripcion_sin_etiqueta(e.what())));
  }
}

}  // namespace vorlane
