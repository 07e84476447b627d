// Windows does not check OpenPGP signatures yet: every signature is reported unchecked, and the image
// is still compared with its checksum file.
#include "plataforma/firmas.h"

namespace vorlane::plataforma {

Firma comprobar_firma(std::span<const std::byte>, std::optional<std::span<const std::byte>>,
                      const std::vector<std::filesystem::path>&) {
  return Firma{.estado = EstadoFirma::sin_comprobar,
               .identidad = {},
               .detalle = "este sistema todavía no comprueba firmas",
               .texto_firmado = std::nullopt};
}

}  // namespace vorlane::plataforma
