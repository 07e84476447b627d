#pragma once
// The disk listing as each system makes it: the page's list and the helper's re-check both call it.
#include <vector>

#include "nucleo/discos.h"
#include "nucleo/resultado.h"

namespace vorlane {

// Runs the platform's listing tool and reads its answer with the shared rules of nucleo/discos.h.
// Blocking.
Resultado<std::vector<Disco>> listar_discos();

}  // namespace vorlane
