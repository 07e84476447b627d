#pragma once
// Looking into a CD/DVD image without mounting it: its UDF file system and its ISO 9660 trees (plain
// and Joliet) are read sector by sector to tell whether a file exists. The window asks this of a chosen
// ISO to know a Windows installer (sources/install.wim or install.esd, and bootmgr) from any other.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane {

// Reads up to destino.size() bytes of the image from `posicion`; fewer only at its end.
using LeerImagen =
    std::function<Resultado<std::size_t>(std::uint64_t posicion, std::span<std::byte> destino)>;

// Whether the path `partes` (names from the root, compared without regard to ASCII case) is a file in
// the image's UDF file system or in one of its ISO 9660 trees. A damaged or foreign structure simply
// holds no file; only a failure of `leer` is a failure.
Resultado<bool> existe_en_imagen_optica(const LeerImagen& leer, std::span<const std::string_view> partes);

// A Windows installer image: sources/install.wim or sources/install.esd, and bootmgr at the root.
Resultado<bool> es_instalador_windows(const LeerImagen& leer);

// The same question of an image held in memory (tests, fuzzing).
bool es_instalador_windows(std::span<const std::byte> imagen);

// The same question of the image file at `ruta`. A failure is the system's error text.
Resultado<bool> es_instalador_windows(const std::filesystem::path& ruta);

}  // namespace vorlane
