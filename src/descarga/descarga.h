#pragma once
// Resumable, verified download of a catalog image into the download folder.
#include <filesystem>
#include <optional>
#include <string>

#include "progreso.h"
#include "resultado.h"

namespace vorlane {

// {home}/Downloads/Vorlane USB, or {temp folder}/Vorlane USB without a home folder. Not created here.
std::filesystem::path carpeta_descargas();

// Downloads `url` (already known to begin with "https://") as `nombre` into the download folder,
// resuming its partial file, checks `sha256` when given and returns the final file's path. Sends
// "descargando" and "verificando" count records through `enviar`. Blocking.
Resultado<std::string> descargar(const std::string& url, const std::string& nombre,
                                 const std::optional<std::string>& sha256, const EnviarProgreso& enviar);

// true: match (also when no digest is expected); false: mismatch; or the system's error text.
Resultado<bool> verificar_sha256(const std::optional<std::string>& esperado, const std::filesystem::path& ruta,
                                 const EnviarProgreso& enviar);

}  // namespace vorlane
