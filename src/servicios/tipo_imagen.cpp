/*
 * Tells what kind of image a file is by matching signatures at fixed offsets in its first bytes.
 * Opening by path first makes sure it is a regular file, then a buffer is filled and handed to
 * reconocer_imagen, which touches no file itself. The order of its tests decides when several
 * signatures are present: containers, then optical descriptors, then GPT, then MBR.
 */
#include "servicios/tipo_imagen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "nucleo/contenedor_imagen.h"
#include "plataforma/archivo.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {

// Optical media keep their first 32 KiB for the system; the volume descriptors follow in 2048-byte
// sectors, each with a five-letter identifier after its type byte.
constexpr std::size_t kInicioDescriptores = 32768;
constexpr std::size_t kSectorOptico = 2048;

// The offset is compared first so that the subtraction cannot wrap. A buffer too short for the
// signature is simply no match, which lets callers probe any offset.
bool tiene(std::span<const std::byte> bytes, std::size_t desde, std::string_view firma) {
  if (desde > bytes.size() || bytes.size() - desde < firma.size()) return false;
  return std::equal(firma.begin(), firma.end(), bytes.begin() + static_cast<std::ptrdiff_t>(desde),
                    [](char a, std::byte b) { return static_cast<std::byte>(a) == b; });
}

// The identifier of each volume descriptor, in order, until the buffer or the set ends.
std::vector<std::string_view> identificadores_opticos(std::span<const std::byte> bytes) {
  // Only CD001, BEA01, NSR02 and NSR03 decide a kind; the others are listed so that the walk does
  // not stop at them.
  static constexpr std::array<std::string_view, 7> kConocidos = {"CD001", "BEA01", "NSR02", "NSR03",
                                                                 "TEA01", "BOOT2", "CDW02"};
  std::vector<std::string_view> hallados;
  // The identifier sits one byte into the sector, after the type byte. A full 64 KiB buffer leaves
  // room for 16 sectors, from 32768 to 63488.
  for (std::size_t sector = kInicioDescriptores; sector < bytes.size(); sector += kSectorOptico) {
    const auto it =
        std::ranges::find_if(kConocidos, [&](std::string_view id) { return tiene(bytes, sector + 1, id); });
    // The first sector with no known identifier ends the set, so a match after a gap does not
    // count.
    if (it == kConocidos.end()) break;
    hallados.push_back(*it);
  }
  return hallados;
}

}  // namespace

TipoImagen reconocer_imagen(std::span<const std::byte> inicio) {
  if (inicio.empty()) return TipoImagen::vacia;

  // Containers first: their magic numbers sit at the very start, where a disk has boot code.
  switch (detectar_contenedor(inicio)) {
    case Contenedor::xz:
      return TipoImagen::xz;
    case Contenedor::gzip:
      return TipoImagen::gzip;
    case Contenedor::bzip2:
      return TipoImagen::bzip2;
    case Contenedor::zstd:
      return TipoImagen::zstd;
    case Contenedor::zip:
      return TipoImagen::zip;
    case Contenedor::ninguno:
      break;
  }

  // A hybrid ISO also carries a partition table; it is an ISO all the same.
  const auto opticos = identificadores_opticos(inicio);
  if (std::ranges::find(opticos, "CD001") != opticos.end()) return TipoImagen::iso9660;
  // UDF needs both the opening BEA01 and an NSR descriptor. A disc that carries ISO 9660 as well
  // has already returned above.
  const bool udf = std::ranges::find(opticos, "BEA01") != opticos.end() &&
                   (std::ranges::find(opticos, "NSR02") != opticos.end() ||
                    std::ranges::find(opticos, "NSR03") != opticos.end());
  if (udf) return TipoImagen::udf;

  // Sector 1 starts at 512 or at 4096, depending on the sector size. This goes before the MBR test
  // because a GPT disk normally has a protective MBR, also ending in 55 AA, and would be taken for
  // plain MBR.
  if (tiene(inicio, 512, "EFI PART") || tiene(inicio, 4096, "EFI PART")) return TipoImagen::gpt;
  if (tiene(inicio, 510, "\x55\xAA")) return TipoImagen::mbr;
  return TipoImagen::desconocida;
}

std::string_view nombre_tipo_imagen(TipoImagen tipo) {
  switch (tipo) {
    case TipoImagen::vacia:
      return "vacia";
    case TipoImagen::iso9660:
      return "iso9660";
    case TipoImagen::udf:
      return "udf";
    case TipoImagen::gpt:
      return "gpt";
    case TipoImagen::mbr:
      return "mbr";
    case TipoImagen::xz:
      return "xz";
    case TipoImagen::gzip:
      return "gzip";
    case TipoImagen::bzip2:
      return "bzip2";
    case TipoImagen::zstd:
      return "zstd";
    case TipoImagen::zip:
      return "zip";
    case TipoImagen::desconocida:
      break;
  }
  // Outside the switch, so a value that matches no enumerator gets a name too.
  return "desconocida";
}

bool es_imagen_optica(TipoImagen tipo) { return tipo == TipoImagen::iso9660 || tipo == TipoImagen::udf; }

Resultado<plataforma::Archivo> abrir_imagen_elegida(const std::filesystem::path& ruta) {
  std::error_code ec;
  const auto estado = std::filesystem::status(ruta, ec);
  // Tested before the file type: a failed status is not a regular file either, and the system's
  // reason would be lost behind the general message.
  if (ec) return fallo(plataforma::texto_error(ec));
  if (!std::filesystem::is_regular_file(estado)) return fallo("no es un archivo común");
  return plataforma::Archivo::abrir_lectura(ruta);
}

Resultado<TipoImagen> leer_tipo_imagen(const std::filesystem::path& ruta) {
  auto archivo = abrir_imagen_elegida(ruta);
  if (!archivo) return fallo(archivo.error());
  return leer_tipo_imagen(*archivo);
}

// The caller must have the file at its start, since the offsets are counted from the first byte
// read, and must reposition it before reading the image from the beginning.
Resultado<TipoImagen> leer_tipo_imagen(plataforma::Archivo& archivo) {
  std::vector<std::byte> inicio(kBytesParaReconocer);
  std::size_t llenos = 0;
  // One read may return less than asked; stopping there could miss the descriptors at 32 KiB.
  while (llenos < inicio.size()) {
    auto leidos = archivo.leer(std::span(inicio).subspan(llenos));
    if (!leidos) return fallo(leidos.error());
    if (*leidos == 0) break;
    llenos += *leidos;
  }
  // Only the bytes really read are passed on. The zeros left in the buffer would otherwise make an
  // empty file look unknown and not empty.
  return reconocer_imagen(std::span(inicio).first(llenos));
}

}  // namespace vorlane
