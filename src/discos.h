#pragma once
// The disks that may be written: USB or removable, of non-zero size, known not to hold the system.
// The page's list and the helper's re-check use the same listing, so it decides which disks may ever
// be written.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "resultado.h"

namespace vorlane {

struct Disco {
  std::string id;       // Linux: kernel name ("sdb"); Windows: disk number ("2")
  std::string nombre;   // trimmed model, or "Disco USB"
  std::uint64_t tamano = 0;  // bytes, never 0
  std::string detalle;  // "Disco {id} · {mount points or drive letters}" or "Disco {id}"
  bool operator==(const Disco&) const = default;
};

// {"id","nombre","tamano","detalle"} in that order.
nlohmann::ordered_json disco_a_json(const Disco& disco);

// Runs the platform's listing tool and reads its answer. Blocking.
Resultado<std::vector<Disco>> listar_discos();

}  // namespace vorlane
