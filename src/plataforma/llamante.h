#pragma once
// The user on whose behalf the helper runs, when the system's elevation names one, and the opening of
// the paths that user named with that user's own rights: root acts only on what its caller may touch.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane::plataforma {

struct Llamante {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> grupos;  // the supplementary groups
  bool operator==(const Llamante&) const = default;
};

// Linux: the user that pkexec names in PKEXEC_UID, with the groups the user database gives that user
// (the user's own id as group when it has no entry); nothing without PKEXEC_UID. "PKEXEC_UID inválido"
// for anything but a decimal user id. Windows: nothing, the elevation names no other user.
Resultado<std::optional<Llamante>> llamante_elevado();

// Runs `abrir` with the caller's rights for every file access it makes (Linux: setfsuid, setfsgid and
// the caller's groups, taken back afterwards); without a caller, as it is.
Resultado<Archivo> abrir_como(const std::optional<Llamante>& llamante,
                              const std::function<Resultado<Archivo>()>& abrir);

// Whether the open file at `ruta` and the folder that holds it belong to the caller: the system's
// error text for "operation not permitted" otherwise. Windows: always.
Resultado<void> comprobar_dueno(const Archivo& archivo, const std::filesystem::path& ruta,
                                const Llamante& llamante);

// A local image opened once for every check and for the read: what the file system says of it.
struct ImagenAbierta {
  Archivo archivo;
  std::uint64_t tamano = 0;
  std::uint64_t dispositivo = 0;  // the file system's device number (Linux st_dev), 0 when unknown
};

// Opens the image for reading without following a link in its place and without waiting (a FIFO is
// refused before anything reads it): the system's error text for a folder ("Is a directory") and for
// anything else that is not a regular file ("Operation not supported"), as asking a path for its size
// says. The descriptor blocks again for the reads.
// With a caller, it is opened with the caller's rights (abrir_como).
Resultado<ImagenAbierta> abrir_imagen(const std::filesystem::path& ruta,
                                      const std::optional<Llamante>& llamante = std::nullopt);

}  // namespace vorlane::plataforma
