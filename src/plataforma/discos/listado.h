#pragma once
// The disk listing as each system makes it: the page's list and the helper's re-check both call it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/discos/discos.h"

namespace vorlane {

// Runs the platform's listing tool and reads its answer with the shared rules of plataforma/discos/discos.h.
// Blocking.
Resultado<std::vector<Disco>> listar_discos();

// Whether the file at `ruta` is stored on the disk `id` (an id as listar_discos gives it), through
// partitions and whatever volumes, arrays or loop devices lie between. False when that cannot be
// told; on Windows it is not checked.
bool archivo_en_disco(const std::filesystem::path& ruta, const std::string& id);
// The same for a file already open, by the device number of its file system (Linux st_dev).
bool dispositivo_en_disco(std::uint64_t dispositivo, const std::string& id);

}  // namespace vorlane
