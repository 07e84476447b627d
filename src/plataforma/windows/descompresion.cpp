#include "plataforma/descompresion.h"

namespace vorlane::plataforma {

// The Windows build carries no codec libraries yet: compressed images are refused before the disk is
// touched.
namespace {
constexpr char kNoDisponible[] = "Esta versión no puede leer imágenes comprimidas: descomprímela primero.";
}

Resultado<std::unique_ptr<Descompresor>> crear_descompresor(Contenedor /*contenedor*/,
                                                            LeerComprimido /*leer*/) {
  return fallo(kNoDisponible);
}

Resultado<std::optional<std::uint64_t>> tamano_descomprimido(Archivo& /*archivo*/,
                                                             Contenedor /*contenedor*/) {
  return fallo(kNoDisponible);
}

}  // namespace vorlane::plataforma
