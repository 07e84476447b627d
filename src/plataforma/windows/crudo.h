#pragma once
// The raw disk open of the Windows helper, apart from the device name so that the same open can be
// made on a plain file (the tests write through it without a disk).
#include <filesystem>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane::plataforma::windows {

// Opens an existing device or file for reading and writing, sharing read, write and delete with
// other handles, never creating or truncating it, with FILE_FLAG_WRITE_THROUGH. The failure is the
// system's error text.
Resultado<Archivo> abrir_crudo(const std::filesystem::path& ruta);

}  // namespace vorlane::plataforma::windows
