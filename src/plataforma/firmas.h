#pragma once
// OpenPGP signatures over a published file, checked against keyrings that the system (or the build)
// trusts, never against the user's own: GPGME with a keyring of its own in a temporary folder on
// Linux; Windows does not check them yet and says so.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlane::plataforma {

enum class EstadoFirma {
  buena,          // made by a key of the trusted keyrings
  sin_clave,      // made by a key that none of them holds
  mala,           // does not match the signed text, or its key is revoked
  sin_comprobar,  // could not be checked here at all
};

struct Firma {
  EstadoFirma estado = EstadoFirma::sin_comprobar;
  std::string identidad;  // buena: the signing key's first user id (or its fingerprint)
  std::string detalle;    // mala, sin_comprobar: why, in the checker's words
  // A clear-signed message: the text its signature covers, as the checker took it apart.
  std::optional<std::string> texto_firmado;
};

// Checks the signature over `datos`: detached in `separada`, or, without it, `datos` is a clear-signed
// message. The keys are those of every regular file (.gpg, .pgp, .asc, .kbx) in the `anillos` folders.
Firma comprobar_firma(std::span<const std::byte> datos, std::optional<std::span<const std::byte>> separada,
                      const std::vector<std::filesystem::path>& anillos);

// The folders of trusted keyrings: /usr/share/keyrings, the folder the build names
// (VORLANE_CARPETA_CLAVES) and the one in the environment variable VORLANE_CLAVES, when given.
std::vector<std::filesystem::path> anillos_de_confianza();

}  // namespace vorlane::plataforma
