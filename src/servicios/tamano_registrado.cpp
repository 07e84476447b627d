#include "servicios/tamano_registrado.h"

#include "plataforma/descompresion.h"
#include "servicios/tamano_zstd.h"

namespace vorlane {

Resultado<std::optional<std::uint64_t>> tamano_registrado(plataforma::Archivo& archivo, Contenedor contenedor,
                                                          std::uint64_t largo) {
  // A .zst may hold several frames (parallel encoders write one per piece): the image is all of them.
  if (contenedor == Contenedor::zstd) {
    const LeerImagen leer = [&archivo](std::uint64_t posicion,
                                       std::span<std::byte> destino) -> Resultado<std::size_t> {
      if (auto puesto = archivo.posicionar(posicion); !puesto) return fallo(puesto.error());
      return archivo.leer(destino);
    };
    return tamano_zstd(leer, largo);
  }
  return plataforma::tamano_descomprimido(archivo, contenedor);
}

}  // namespace vorlane
