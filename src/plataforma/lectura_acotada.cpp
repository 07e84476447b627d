/*
 * Reads a file piece by piece into memory and gives back the complete content or nothing, never a
 * truncated text.
 */
#include "plataforma/lectura_acotada.h"

#include <array>

namespace vorlane::plataforma {

std::optional<std::string> leer_acotado(const Archivo& carpeta, const std::filesystem::path& nombre,
                                        std::size_t maximo, const std::optional<Llamante>& llamante) {
  auto archivo = abrir_como(llamante, [&] { return Archivo::abrir_debajo(carpeta, nombre); });
  if (!archivo) return std::nullopt;
  std::string contenido;
  std::array<std::byte, 65536> pieza{};
  while (true) {
    auto leidos = archivo->leer(pieza);
    if (!leidos) return std::nullopt;
    if (*leidos == 0) return contenido;
    // Checked before appending, so `contenido` never outgrows the limit: with `maximo` 100, a
    // 100-byte file is returned and a 101-byte one gives nothing.
    if (contenido.size() + *leidos > maximo) return std::nullopt;
    contenido.append(reinterpret_cast<const char*>(pieza.data()), *leidos);
  }
}

}  // namespace vorlane::plataforma
