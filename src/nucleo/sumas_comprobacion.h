#pragma once
// Checksum files published beside an image: which names they go by, and the SHA-256 they give for one
// file. Two forms of line are read, "{hex}  {name}" (or "{hex} *{name}") and
// "SHA256 ({name}) = {hex}"; a clear-signed file is read only inside its signed part.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane {

// The largest checksum file read; a longer one is not taken for one.
inline constexpr std::size_t kMaximoArchivoSumas = std::size_t{1024} * 1024;

// Whether `archivo` is a name a checksum file for the image `imagen` may have: SHA256SUMS,
// SHA256SUMS.txt, sha256sum.txt, {imagen}.sha256, {imagen}.sha256sum, or a name ending in CHECKSUM.
bool es_nombre_de_sumas(std::string_view archivo, std::string_view imagen);

// Of the names in a folder, the checksum files for `imagen` in the order they are tried: the image's
// own ({imagen}.sha256, {imagen}.sha256sum), then SHA256SUMS, SHA256SUMS.txt, sha256sum.txt, then the
// CHECKSUM files in byte order.
std::vector<std::string> candidatos_de_sumas(const std::vector<std::string>& nombres,
                                             std::string_view imagen);

// Of the names in a folder, the detached signature of `archivo` ({archivo}.gpg, .sig, .sign, .asc, in
// that order), when there is one.
std::optional<std::string> firma_separada_de(const std::vector<std::string>& nombres,
                                             std::string_view archivo);

// A checksum file as read: the part its digests come from and whether it was signed inline.
struct TextoSumas {
  std::string contenido;          // the lines the digests are read from (the signed part, unescaped)
  bool firmado_en_linea = false;  // a clear-signed message: its signature is in the file itself
};

// Takes a clear-signed file apart ("-----BEGIN PGP SIGNED MESSAGE-----", its armour headers, the
// dash-escaped text, then the signature); any other text is its own content. A clear-signed message
// whose signature block is missing fails.
Resultado<TextoSumas> leer_texto_sumas(std::string_view texto);

// The SHA-256 (64 lowercase hexadecimal digits) that `contenido` gives for the file named `imagen`;
// nothing when it lists no such file. `propio`: the checksum file is named after the image, so a line
// holding only a digest is its digest. A file that gives two different digests for the image fails.
Resultado<std::optional<std::string>> suma_para(std::string_view contenido, std::string_view imagen,
                                                bool propio);

}  // namespace vorlane
