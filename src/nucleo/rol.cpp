#include "nucleo/rol.h"

namespace vorlane {

bool es_rol_ayudante(const std::vector<std::string>& argumentos) {
  return argumentos.size() >= 2 && argumentos[1] == kBanderaAyudante;
}

}  // namespace vorlane
