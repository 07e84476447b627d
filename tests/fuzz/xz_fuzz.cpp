// The xz decoder on whatever a file or a server hands it: its headers are read before anything is
// written, and no input makes it take more than its memory limit or fail without a text.
#include <algorithm>
#include <array>
#include <span>

#include "comprobar.h"
#include "plataforma/descompresion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using vorlane::fuzz::exigir;
  // Pieces of at most 7 bytes, so that the headers arrive split.
  std::size_t leidos = 0;
  auto leer = [&](std::span<std::byte> destino) -> vorlane::Resultado<std::size_t> {
    const std::size_t n = std::min({destino.size(), tamano - leidos, std::size_t{7}});
    std::copy_n(reinterpret_cast<const std::byte*>(datos) + leidos, n, destino.data());
    leidos += n;
    return n;
  };
  auto descompresor = vorlane::plataforma::crear_descompresor(vorlane::Contenedor::xz, leer);
  if (!descompresor) {
    exigir(!descompresor.error().empty(), "un rechazo al empezar tiene texto");
    return 0;
  }
  // At most 64 MiB of image: an input that decodes to more is a bomb the writer would stop anyway.
  std::array<std::byte, 65536> salida{};
  std::size_t producidos = 0;
  while (producidos < (std::size_t{64} << 20)) {
    auto r = (*descompresor)->leer(salida);
    if (!r) {
      exigir(!r.error().empty(), "un fallo tiene texto");
      break;
    }
    if (*r == 0) break;
    exigir(*r <= salida.size(), "no más de lo pedido");
    producidos += *r;
  }
  return 0;
}
