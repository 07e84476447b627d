#include "ayudante/ayudante.h"

namespace vorlane {

int ejecutar_ayudante(const std::vector<std::string>&) { return 2; }

}  // namespace vorlane
