/*
 * Compares leading bytes with a table of signatures, and entry names with two extensions; it keeps
 * no state and the caller supplies the bytes. The table is walked in order and the first match
 * decides the answer, except that bzip2 must also pass a check on the byte after its signature.
 */
#include "nucleo/contenedor_imagen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace vorlane {

namespace {
// Shorter signatures leave the rest of bytes at zero, so largo says how many count. The zero that
// ends the xz signature is a real one.
struct Firma {
  Contenedor contenedor;
  std::array<std::uint8_t, kBytesContenedor> bytes;
  std::size_t largo;
};
// Magic numbers as each format's own documentation gives them.
constexpr Firma kFirmas[] = {
    {Contenedor::xz, {0xFD, '7', 'z', 'X', 'Z', 0x00}, 6},
    {Contenedor::zstd, {0x28, 0xB5, 0x2F, 0xFD}, 4},
    {Contenedor::zip, {'P', 'K', 0x03, 0x04}, 4},
    {Contenedor::gzip, {0x1F, 0x8B, 0x08}, 3},  // 8: deflate, the only method gzip defines
    {Contenedor::bzip2, {'B', 'Z', 'h'}, 3},
};

bool empieza_con(std::span<const std::byte> datos, const Firma& firma) {
  // Too few bytes count as no match, which also keeps datos[i] in range below.
  if (datos.size() < firma.largo) return false;
  for (std::size_t i = 0; i < firma.largo; ++i) {
    if (std::to_integer<std::uint8_t>(datos[i]) != firma.bytes.at(i)) return false;
  }
  return true;
}
}  // namespace

Contenedor detectar_contenedor(std::span<const std::byte> primeros) {
  for (const Firma& firma : kFirmas) {
    if (!empieza_con(primeros, firma)) continue;
    // bzip2 names its block size as one digit 1-9 after "BZh"; without it "BZh" is just text.
    if (firma.contenedor == Contenedor::bzip2) {
      // Giving up here loses nothing, since no other signature in the table starts with 'B'.
      if (primeros.size() < 4) return Contenedor::ninguno;
      const auto nivel = std::to_integer<std::uint8_t>(primeros[3]);
      if (nivel < '1' || nivel > '9') return Contenedor::ninguno;
    }
    return firma.contenedor;
  }
  return Contenedor::ninguno;
}

std::string_view nombre_contenedor(Contenedor contenedor) {
  switch (contenedor) {
    case Contenedor::xz:
      return "xz";
    case Contenedor::gzip:
      return "gzip";
    case Contenedor::bzip2:
      return "bzip2";
    case Contenedor::zstd:
      return "zstd";
    case Contenedor::zip:
      return "zip";
    case Contenedor::ninguno:
      break;
  }
  return "";
}

bool nombre_de_imagen(std::string_view nombre) {
  const auto barra = nombre.find_last_of("/\\");
  if (barra != std::string_view::npos) nombre.remove_prefix(barra + 1);
  auto termina = [&](std::string_view extension) {
    // The name must be longer than the extension: "x/.iso" is cut to ".iso", 4 characters against
    // 4, and is refused.
    if (nombre.size() <= extension.size()) return false;
    return std::ranges::equal(nombre.substr(nombre.size() - extension.size()), extension, [](char a, char b) {
      // Only the name's side is lowered, so extensions must be passed in lower case. The cast
      // keeps tolower defined for bytes above 0x7F.
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  return termina(".iso") || termina(".img");
}

}  // namespace vorlane
