#include "plataforma/llamante.h"

namespace vorlane::plataforma {

// The elevation prompt starts the helper as the same person, with an administrator's token: there is
// no other user to act for.
Resultado<std::optional<Llamante>> llamante_elevado() { return std::optional<Llamante>{}; }

Resultado<Archivo> abrir_como(const std::optional<Llamante>& /*llamante*/,
                              const std::function<Resultado<Archivo>()>& abrir) {
  return abrir();
}

Resultado<void> comprobar_dueno(const Archivo& /*archivo*/, const std::filesystem::path& /*ruta*/,
                                const Llamante& /*llamante*/) {
  return {};
}

Resultado<ImagenAbierta> abrir_imagen(const std::filesystem::path& ruta,
                                      const std::optional<Llamante>& /*llamante*/) {
  auto archivo = Archivo::abrir_lectura(ruta);
  if (!archivo) return fallo(archivo.error());
  auto tamano = archivo->tamano();
  if (!tamano) return fallo(tamano.error());
  return ImagenAbierta{std::move(*archivo), *tamano, 0};
}

}  // namespace vorlane::plataforma
