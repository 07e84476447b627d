#pragma once
// The page files, stored in the executable at build time; nothing of the page is read from disk or
// the network at run time.
#include <span>
#include <string_view>

namespace vorlane {

struct RecursoPagina {
  std::string_view ruta;   // path at the page's root: "/index.html"
  std::string_view datos;  // the file's bytes, the site placeholder already replaced in text files
};

// Every stored page file (defined in the source generated from dist/ at build time).
std::span<const RecursoPagina> recursos_pagina();

// The page file stored under `ruta`, compared byte for byte; nothing when there is none.
const RecursoPagina* buscar_recurso_pagina(std::string_view ruta);

}  // namespace vorlane
