/*
 * Answers whether an optical disc image holds a file at a given path, and from that whether it
 * looks like a Windows installer. Every read goes through a LeerImagen callback, so the same
 * parsers serve an image in memory and one on disk. Each format's code locates the root folder,
 * then walks the path one part at a time, loading a folder's bytes and scanning its records for
 * the name. Inside the parsers a failed read is passed up as a failure, while a structure that is
 * absent or malformed counts as "not found".
 */
#include "servicios/directorio_optico.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <system_error>

#include "plataforma/archivo.h"
#include "plataforma/sistema.h"
#include "servicios/tipo_imagen.h"

namespace vorlane {

namespace {

constexpr std::uint64_t kSector = 2048;
// A folder bigger than this is not read past it: the files looked for sit near the root, and a damaged
// length must not make the window read gigabytes.
constexpr std::size_t kMaximoCarpeta = std::size_t{4} * 1024 * 1024;
// Volume descriptors and UDF volume descriptor sequences are short; a longer run is damage.
constexpr std::uint64_t kMaximoDescriptores = 64;
constexpr std::size_t kMaximoExtensiones = 4096;

using Bytes = std::vector<std::byte>;

// Past the end it yields 0 instead of failing, so the parsers can pick fields out of a short read.
// The integer readers below are built on it and inherit this; a missing tag reads as 0, which
// matches none of the tags looked for.
std::uint8_t byte_en(const Bytes& b, std::size_t i) {
  return i < b.size() ? std::to_integer<std::uint8_t>(b[i]) : 0;
}

// The lower byte comes first: the bytes 05 01 give 0x0105, or 261.
std::uint16_t le16(const Bytes& b, std::size_t i) {
  return static_cast<std::uint16_t>(byte_en(b, i) | (byte_en(b, i + 1) << 8));
}

std::uint32_t le32(const Bytes& b, std::size_t i) {
  return static_cast<std::uint32_t>(le16(b, i)) | (static_cast<std::uint32_t>(le16(b, i + 2)) << 16);
}

std::uint64_t le64(const Bytes& b, std::size_t i) {
  return static_cast<std::uint64_t>(le32(b, i)) | (static_cast<std::uint64_t>(le32(b, i + 4)) << 32);
}

bool tiene_texto(const Bytes& b, std::size_t i, std::string_view texto) {
  // Comparing i with the size first keeps the subtraction from wrapping around.
  if (i > b.size() || b.size() - i < texto.size()) return false;
  return std::equal(texto.begin(), texto.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                    [](char a, std::byte c) { return static_cast<std::byte>(a) == c; });
}

bool mismo_nombre(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter because tolower is undefined for negative values other than EOF, which a
    // plain char above 0x7F may be.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Reads `largo` bytes at `posicion`; fewer when the image ends first.
Resultado<Bytes> leer_en(const LeerImagen& leer, std::uint64_t posicion, std::size_t largo) {
  Bytes datos(largo);
  std::size_t llenos = 0;
  // The callback may deliver less than asked, so reading goes on until the buffer is full or a
  // read returns 0, which marks the end of the image.
  while (llenos < largo) {
    auto leidos = leer(posicion + llenos, std::span(datos).subspan(llenos));
    if (!leidos) return fallo(leidos.error());
    if (*leidos == 0) break;
    // The min keeps llenos within the buffer, on which the subspan above depends.
    llenos += std::min(*leidos, largo - llenos);
  }
  datos.resize(llenos);
  return datos;
}

// UCS-2 big-endian text as ASCII; any other character becomes one that no name looked for holds.
std::string de_ucs2(const Bytes& b, std::size_t desde, std::size_t largo) {
  std::string nombre;
  // largo counts bytes, not characters, and an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < largo; i += 2) {
    const auto alto = byte_en(b, desde + i);
    const auto bajo = byte_en(b, desde + i + 1);
    nombre.push_back(alto == 0 && bajo < 0x80 ? static_cast<char>(bajo) : '\x01');
  }
  return nombre;
}

// ---- ISO 9660 (and its Joliet tree) ----

struct EntradaIso {
  std::uint32_t sector;
  std::uint32_t largo;
  bool carpeta;
};

// The name of a directory record without its ";1" version and the "." of a name with no extension.
std::string nombre_iso(const Bytes& b, std::size_t desde, std::size_t largo, bool joliet) {
  std::string nombre = joliet ? de_ucs2(b, desde, largo)
                              : std::string(reinterpret_cast<const char*>(b.data()) + desde,
                                            largo);  // bounds checked by caller
  // The version goes first because it hides the trailing dot: "BOOTMGR.;1" becomes "BOOTMGR." and
  // then "BOOTMGR".
  if (const auto punto_y_coma = nombre.find(';'); punto_y_coma != std::string::npos)
    nombre.resize(punto_y_coma);
  while (!nombre.empty() && nombre.back() == '.') nombre.pop_back();
  return nombre;
}

Resultado<std::optional<EntradaIso>> buscar_iso(const LeerImagen& leer, const EntradaIso& carpeta,
                                                std::string_view nombre, bool joliet) {
  // kSector is a 64-bit value, so the product does not overflow even for the highest 32-bit sector
  // number.
  auto datos = leer_en(leer, carpeta.sector * kSector, std::min<std::size_t>(carpeta.largo, kMaximoCarpeta));
  if (!datos) return fallo(datos.error());
  const Bytes& d = *datos;
  std::size_t i = 0;
  while (i < d.size()) {
    const std::size_t largo = byte_en(d, i);
    if (largo == 0) {  // records never cross a sector: the rest of this one is padding
      // Moves to the start of the next sector: from 2000 to 2048, and from 2048 to 4096. The index
      // therefore always advances, even on a sector full of zeros.
      i = (i / kSector + 1) * kSector;
      continue;
    }
    // A record has 33 fixed bytes and at least one byte of name. A shorter one, or one that runs
    // past the data, ends the scan, since the start of the next record can no longer be known.
    if (largo < 34 || largo > d.size() - i) break;
    const std::size_t largo_nombre = byte_en(d, i + 32);
    // The folder's own record and its parent's have a one-byte name, 0 or 1, and are passed over.
    // The first test, together with the check on largo above, keeps the name inside the buffer, as
    // nombre_iso requires.
    if (33 + largo_nombre <= largo && largo_nombre > 1 &&
        mismo_nombre(nombre_iso(d, i + 33, largo_nombre, joliet), nombre)) {
      // ISO 9660 stores sector and length in both byte orders, little-endian first, so reading the
      // first half is enough. Bit 2 of the flags marks a folder.
      return std::optional<EntradaIso>(
          EntradaIso{le32(d, i + 2), le32(d, i + 10), (byte_en(d, i + 25) & 2) != 0});
    }
    i += largo;
  }
  return std::optional<EntradaIso>{};
}

Resultado<bool> existe_en_arbol_iso(const LeerImagen& leer, EntradaIso raiz, bool joliet,
                                    std::span<const std::string_view> partes) {
  EntradaIso actual = raiz;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    // A file in the middle of the path has nothing below it, so the path does not exist.
    if (!actual.carpeta) return false;
    auto entrada = buscar_iso(leer, actual, partes[i], joliet);
    if (!entrada) return fallo(entrada.error());
    const auto& hallada = *entrada;
    if (!hallada) return false;
    actual = *hallada;
  }
  // The last part must be a file; a folder of that name does not count.
  return !actual.carpeta;
}

Resultado<bool> existe_en_iso9660(const LeerImagen& leer, std::span<const std::string_view> partes) {
  // Volume descriptors start at sector 16, after the reserved system area; at most sectors 16 to
  // 79 are examined.
  for (std::uint64_t n = 16; n < 16 + kMaximoDescriptores; ++n) {
    auto descriptor = leer_en(leer, n * kSector, kSector);
    if (!descriptor) return fallo(descriptor.error());
    const Bytes& d = *descriptor;
    if (d.size() < kSector || !tiene_texto(d, 1, "CD001")) break;
    const auto tipo = byte_en(d, 0);
    if (tipo == 255) break;
    // 1: the primary tree; 2 with a UCS-2 escape sequence: the Joliet tree.
    const bool joliet = tipo == 2 && tiene_texto(d, 88, "%/") &&
                        (byte_en(d, 90) == '@' || byte_en(d, 90) == 'C' || byte_en(d, 90) == 'E');
    if (tipo != 1 && !joliet) continue;
    // The descriptor embeds the root's directory record at offset 156, so the offsets 2 and 10 are
    // the same ones buscar_iso uses.
    const EntradaIso raiz{le32(d, 156 + 2), le32(d, 156 + 10), true};
    auto hallado = existe_en_arbol_iso(leer, raiz, joliet, partes);
    if (!hallado) return fallo(hallado.error());
    // A miss in one tree does not settle the matter: the loop goes on to later descriptors, as the
    // Joliet tree may hold a name in a form the primary tree lacks.
    if (*hallado) return true;
  }
  return false;
}

// ---- UDF ----

struct Udf {
  std::uint64_t particion = 0;  // first sector of the partition
};

struct EntradaUdf {
  std::uint32_t bloque;  // of the entry's file entry, within the partition
  bool carpeta;
};

// The bytes of the file whose (extended) file entry is at `bloque`, up to kMaximoCarpeta.
Resultado<Bytes> contenido_udf(const LeerImagen& leer, const Udf& udf, std::uint32_t bloque) {
  // Block numbers count from the start of the partition. As particion is 64 bits wide, neither the
  // sum nor the product overflows 32 bits.
  auto entrada = leer_en(leer, (udf.particion + bloque) * kSector, kSector);
  if (!entrada) return fallo(entrada.error());
  const Bytes& e = *entrada;
  const auto etiqueta = le16(e, 0);
  std::size_t base = 0;
  std::uint32_t largo_atributos = 0;
  std::uint32_t largo_descriptores = 0;
  // Tag 261 is a file entry and 266 an extended one. They keep these lengths, and the area that
  // follows them, at different offsets, but share the fields read further down.
  if (etiqueta == 261) {
    largo_atributos = le32(e, 168);
    largo_descriptores = le32(e, 172);
    base = 176;
  } else if (etiqueta == 266) {
    largo_atributos = le32(e, 208);
    largo_descriptores = le32(e, 212);
    base = 216;
  } else {
    return Bytes{};
  }
  // Each length is checked alone first so that their sum cannot wrap where size_t has 32 bits.
  // After this, inicio and fin both lie within e.
  if (largo_atributos > e.size() || largo_descriptores > e.size() ||
      base + largo_atributos + largo_descriptores > e.size())
    return Bytes{};
  const std::size_t inicio = base + largo_atributos;
  const std::size_t fin = inicio + largo_descriptores;
  const std::size_t total = static_cast<std::size_t>(std::min<std::uint64_t>(le64(e, 56), kMaximoCarpeta));
  // The low three bits say how the data is stored: 0 for short descriptors, 1 for long ones, 3 for
  // data embedded in the entry. Other values give empty content.
  const auto asignacion = le16(e, 34) & 7;

  Bytes datos;
  if (asignacion == 3) {  // the data sits in the entry itself
    // Limited by the descriptor area as well as the declared size, so the copy stays inside the
    // range checked above.
    const std::size_t n = std::min<std::size_t>(total, largo_descriptores);
    datos.assign(e.begin() + static_cast<std::ptrdiff_t>(inicio),
                 e.begin() + static_cast<std::ptrdiff_t>(inicio + n));
    return datos;
  }
  if (asignacion != 0 && asignacion != 1) return Bytes{};
  // Both kinds begin with the length and, four bytes on, the block number, so a single loop reads
  // them and only the step differs.
  const std::size_t paso = asignacion == 0 ? 8 : 16;  // short_ad or long_ad
  std::size_t extensiones = 0;
  for (std::size_t i = inicio; i + paso <= fin && datos.size() < total && extensiones < kMaximoExtensiones;
       i += paso, ++extensiones) {
    const auto campo = le32(e, i);
    // The top two bits hold the extent's type and the other 30 its length in bytes: 0x40000800 is
    // type 1 with 2048 bytes.
    const auto tipo = campo >> 30;
    const std::size_t largo = campo & 0x3FFFFFFF;
    if (largo == 0 || tipo == 3) break;  // the end, or a continuation this reader does not follow
    // The last extent is cut to the file's size: a total of 3000 over two extents of 2048 takes
    // 2048 and then 952 bytes.
    const std::size_t pedir = std::min(largo, total - datos.size());
    if (tipo != 0) {  // allocated but not recorded: reads as zeros
      datos.resize(datos.size() + pedir);
      continue;
    }
    auto parte = leer_en(leer, (udf.particion + le32(e, i + 4)) * kSector, pedir);
    if (!parte) return fallo(parte.error());
    datos.insert(datos.end(), parte->begin(), parte->end());
    // The image ended inside this extent. Going on would append later extents at the wrong offset
    // in the file.
    if (parte->size() < pedir) break;
  }
  return datos;
}

// The name of a file identifier: OSTA compressed Unicode, 8 or 16 bits a character.
std::string nombre_udf(const Bytes& b, std::size_t desde, std::size_t largo) {
  if (largo == 0) return "";
  const auto compresion = byte_en(b, desde);
  // largo includes the leading compression byte, hence the shift by one. The bytes are copied
  // without a bounds check, which buscar_udf has done on the whole record.
  if (compresion == 8) return std::string(reinterpret_cast<const char*>(b.data()) + desde + 1, largo - 1);
  if (compresion == 16) return de_ucs2(b, desde + 1, largo - 1);
  return "";
}

Resultado<std::optional<EntradaUdf>> buscar_udf(const LeerImagen& leer, const Udf& udf, std::uint32_t carpeta,
                                                std::string_view nombre) {
  auto datos = contenido_udf(leer, udf, carpeta);
  if (!datos) return fallo(datos.error());
  const Bytes& d = *datos;
  std::size_t i = 0;
  // 38 is the fixed part of a file identifier, whose tag is 257. Any other tag ends the scan.
  while (i + 38 <= d.size() && le16(d, i) == 257) {
    const auto caracteristicas = byte_en(d, i + 18);
    const std::size_t largo_nombre = byte_en(d, i + 19);
    const std::size_t largo_uso = le16(d, i + 36);
    // Records are padded to a multiple of four. "install.wim" takes 12 bytes with its compression
    // byte, so without implementation-use bytes 38 + 12 = 50 is rounded up to 52.
    const std::size_t largo = (38 + largo_uso + largo_nombre + 3) / 4 * 4;
    if (largo > d.size() - i) break;
    // Bit 4 marks a deleted entry and bit 8 the link to the parent folder; neither may match a
    // name.
    const bool padre_o_borrado = (caracteristicas & (4 | 8)) != 0;
    if (!padre_o_borrado && mismo_nombre(nombre_udf(d, i + 38 + largo_uso, largo_nombre), nombre))
      return std::optional<EntradaUdf>(EntradaUdf{le32(d, i + 24), (caracteristicas & 2) != 0});
    i += largo;
  }
  return std::optional<EntradaUdf>{};
}

// The partition's start and the root folder's file entry, from the anchor at sector 256.
Resultado<std::optional<std::pair<Udf, std::uint32_t>>> abrir_udf(const LeerImagen& leer) {
  using Raiz = std::optional<std::pair<Udf, std::uint32_t>>;
  auto ancla = leer_en(leer, 256 * kSector, kSector);
  if (!ancla) return fallo(ancla.error());
  // Tag 2 identifies the anchor. An image too short to reach sector 256 reads as tag 0 and so
  // counts as having no UDF, not as a failure.
  if (le16(*ancla, 0) != 2) return Raiz{};
  const std::uint64_t secuencia = le32(*ancla, 20);
  // The anchor gives the length of the sequence in bytes: 32768 makes 16 sectors.
  const std::uint64_t sectores = std::min<std::uint64_t>(le32(*ancla, 16) / kSector, kMaximoDescriptores);
  std::optional<std::uint64_t> particion;
  std::optional<std::uint32_t> conjunto;
  for (std::uint64_t n = 0; n < sectores; ++n) {
    auto descriptor = leer_en(leer, (secuencia + n) * kSector, kSector);
    if (!descriptor) return fallo(descriptor.error());
    const Bytes& d = *descriptor;
    const auto etiqueta = le16(d, 0);
    // The first partition descriptor is kept, whereas a later logical volume descriptor (tag 6)
    // replaces the block taken from an earlier one.
    if (etiqueta == 5 && !particion) particion = le32(d, 188);
    if (etiqueta == 6) {
      if (le32(d, 212) != kSector) return Raiz{};  // only 2048-byte blocks, as on every DVD image
      // The file set's address is a long descriptor at offset 248; the 4 skips its length to reach
      // the block number. The root's address at offset 400 is read the same way.
      conjunto = le32(d, 248 + 4);
    }
    if (etiqueta == 8 || d.size() < kSector) break;
  }
  if (!particion || !conjunto) return Raiz{};
  const Udf udf{*particion};
  // The file set's block is relative to the partition, so this read has to wait until both
  // descriptors have been found, in whichever order they came.
  auto juego = leer_en(leer, (udf.particion + *conjunto) * kSector, kSector);
  if (!juego) return fallo(juego.error());
  if (le16(*juego, 0) != 256) return Raiz{};
  return Raiz(std::pair{udf, le32(*juego, 400 + 4)});
}

Resultado<bool> existe_en_udf(const LeerImagen& leer, std::span<const std::string_view> partes) {
  auto raiz = abrir_udf(leer);
  if (!raiz) return fallo(raiz.error());
  const auto& abierta = *raiz;
  if (!abierta) return false;
  const auto& [udf, bloque_raiz] = *abierta;
  // The root has no identifier of its own to read, so it is entered as a folder by hand.
  EntradaUdf actual{bloque_raiz, true};
  for (const auto parte : partes) {
    if (!actual.carpeta) return false;
    auto entrada = buscar_udf(leer, udf, actual.bloque, parte);
    if (!entrada) return fallo(entrada.error());
    const auto& hallada = *entrada;
    if (!hallada) return false;
    actual = *hallada;
  }
  return !actual.carpeta;
}

}  // namespace

Resultado<bool> existe_en_imagen_optica(const LeerImagen& leer, std::span<const std::string_view> partes) {
  if (partes.empty()) return false;
  // Windows installers keep their files in UDF, with a single README in the ISO 9660 tree.
  auto en_udf = existe_en_udf(leer, partes);
  // A read failure is returned at once; the ISO 9660 tree is searched only when UDF answered "no".
  if (!en_udf || *en_udf) return en_udf;
  return existe_en_iso9660(leer, partes);
}

Resultado<bool> es_instalador_windows(const LeerImagen& leer) {
  static constexpr std::array<std::string_view, 2> kWim = {"sources", "install.wim"};
  static constexpr std::array<std::string_view, 2> kEsd = {"sources", "install.esd"};
  static constexpr std::array<std::string_view, 1> kBootmgr = {"bootmgr"};
  for (const auto& instalacion :
       {std::span<const std::string_view>(kWim), std::span<const std::string_view>(kEsd)}) {
    auto hay = existe_en_imagen_optica(leer, instalacion);
    if (!hay) return fallo(hay.error());
    // The first installation file found decides: the answer is then whether bootmgr sits in the
    // root, and the other name is not tried.
    if (*hay) return existe_en_imagen_optica(leer, kBootmgr);
  }
  return false;
}

bool es_instalador_windows(std::span<const std::byte> imagen) {
  const LeerImagen leer = [imagen](std::uint64_t posicion,
                                   std::span<std::byte> destino) -> Resultado<std::size_t> {
    // This test must precede the subtraction below, which would wrap for a position past the end.
    if (posicion >= imagen.size()) return std::size_t{0};
    const auto n = std::min<std::uint64_t>(destino.size(), imagen.size() - posicion);
    std::copy_n(imagen.begin() + static_cast<std::ptrdiff_t>(posicion), n, destino.begin());
    return static_cast<std::size_t>(n);
  };
  // A failure becomes false here, so callers of this overload cannot tell it from an image that is
  // no installer.
  return es_instalador_windows(leer).value_or(false);
}

Resultado<bool> es_instalador_windows(const std::filesystem::path& ruta) {
  auto archivo = abrir_imagen_elegida(ruta);
  if (!archivo) return fallo(archivo.error());
  const LeerImagen leer = [&archivo](std::uint64_t posicion,
                                     std::span<std::byte> destino) -> Resultado<std::size_t> {
    // The parsers jump about the image, so each read sets its own position first. The lambda
    // borrows archivo by reference and must not outlive this function.
    if (auto puesto = archivo->posicionar(posicion); !puesto) return fallo(puesto.error());
    return archivo->leer(destino);
  };
  return es_instalador_windows(leer);
}

}  // namespace vorlane
