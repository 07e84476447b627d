#include "plataforma/discos/busqueda.h"

#include "plataforma/discos/listado.h"

namespace vorlane {

Resultado<Disco> buscar_disco_en(const Resultado<std::vector<Disco>>& lista, const std::string& id) {
  if (!lista) return fallo(lista.error());
  for (const auto& disco : *lista) {
    if (disco.id == id) return disco;
  }
  return fallo(kDiscoNoListado);
}

Resultado<Disco> buscar_disco(const std::string& id) {
  // The one check of the id that came on the command line: everything after this takes the id of the
  // disk found here, which the listing only offers when the same rule accepts it.
  if (!plataforma::id_disco_valido(id)) return fallo(kDiscoNoListado);
  return buscar_disco_en(listar_discos(), id);
}

Resultado<plataforma::IdentidadDisco> identidad_de(const Disco& disco) {
  auto identidad = plataforma::identidad_disco(disco.id);
  if (!identidad) return fallo(kDiscoNoListado);
  return identidad;
}

}  // namespace vorlane
