#pragma once
// Small files read whole from an open folder, for texts that lie beside an image (checksum files, their
// signatures, keyrings): never through a link, never more than the caller allows, and, for the helper,
// only what the user it acts for may read.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "plataforma/archivo.h"
#include "plataforma/llamante.h"

namespace vorlane::plataforma {

// The whole of the regular file `nombre` below the open folder `carpeta` (Archivo::abrir_debajo),
// opened with the rights of `llamante` when there is one (abrir_como); nothing when it cannot be
// opened or read, or holds more than `maximo` bytes.
std::optional<std::string> leer_acotado(const Archivo& carpeta, const std::filesystem::path& nombre,
                                        std::size_t maximo,
                                        const std::optional<Llamante>& llamante = std::nullopt);

}  // namespace vorlane::plataforma
