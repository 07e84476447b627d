#pragma once
// The checksum file beside a local image: found by the names it may have, read without following
// links, its signature checked against the trusted keyrings, and the SHA-256 it gives for the image.
// The window asks before the confirmation; the helper asks again before it erases anything.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/firmas.h"
#include "plataforma/llamante.h"

namespace vorlane {

struct SumaDeImagen {
  std::string archivo;                     // the checksum file's name, in the image's folder
  std::string sha256;                      // what it gives for the image, 64 lowercase digits
  std::optional<plataforma::Firma> firma;  // nothing when the file is not signed
};

// A signature file is a few hundred bytes; a larger one is not taken for one.
inline constexpr std::size_t kMaximoFirma = std::size_t{64} * 1024;

// The first checksum file beside `imagen` (candidatos_de_sumas) that lists its name, with its signature
// checked against the keyrings of `anillos`. Nothing when there is none, or the folder cannot be read.
// Fails, with a sentence for the user, when that file cannot be trusted: a bad signature, a signature
// that cannot be read, a signature that covers no digest of the image, or two different digests for it.
// With `llamante` (the helper acting for a user), the folder and every file read in it are opened with
// that user's rights: a checksum file the user cannot read is as if it were not there, and the names
// come from the folder that was opened, not from its path again.
Resultado<std::optional<SumaDeImagen>> buscar_suma_de_imagen(
    const std::filesystem::path& imagen, const std::vector<std::filesystem::path>& anillos,
    const std::optional<plataforma::Llamante>& llamante = std::nullopt);

// "firmada por {identidad}", "firma sin comprobar: …", or nothing for an unsigned file.
std::optional<std::string> texto_de_firma(const SumaDeImagen& suma);

// The sentence that says which file the image will be checked with, and its signature.
std::string texto_de_suma(const SumaDeImagen& suma);

// The line of the ready screen after a match, and the failure after a mismatch.
std::string texto_imagen_comprobada(const std::string& archivo);
std::string texto_imagen_no_coincide(const std::string& archivo);

}  // namespace vorlane
