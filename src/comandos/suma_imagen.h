#pragma once
// Command `suma_imagen`: which checksum file the helper will check a chosen image with, asked before
// the confirmation so that the page can name it there.
#include <string>

#include "comandos/comandos.h"

namespace vorlane {

// null when no checksum file beside `ruta` lists it; otherwise {"archivo", "texto", "valida"}: the
// file's name, the sentence for the confirmation (which file, and its signature), and whether the
// helper will go on with it (false: `texto` is why it will stop, before erasing anything).
RespuestaJson consultar_suma_de_imagen(const std::string& ruta);

}  // namespace vorlane
