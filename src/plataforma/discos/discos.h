#pragma once
// The disks that may be written: USB or removable, of non-zero size, known not to hold the system.
// The page's list and the helper's re-check use the same listing, so it decides which disks may ever
// be written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nucleo/resultado.h"

namespace vorlane {

// The kinds of disk the listing tells apart (Disco::tipo).
inline constexpr std::string_view kTipoUsb = "usb";
inline constexpr std::string_view kTipoTarjetaSd = "sd";
inline constexpr std::string_view kTipoExtraible = "extraible";

struct Disco {
  std::string id;            // Linux: kernel name ("sdb"); Windows: disk number ("2")
  std::string nombre;        // trimmed model, or "Tarjeta SD" / "Disco USB"
  std::uint64_t tamano = 0;  // bytes, never 0
  std::string detalle;       // "Disco {id} · {mount points or drive letters}" or "Disco {id}"
  // What kind of disk it is, in the page's terms: "usb", "sd" (a memory card) or "extraible"; empty
  // when the listing cannot tell.
  std::string tipo = {};
  // The labels of the volumes on it (the disk's own first, then its partitions'), as a person named
  // them; empty when none has one or the listing cannot tell.
  std::vector<std::string> etiquetas = {};
  bool operator==(const Disco&) const = default;
};

// An image stored on the very pendrive it is to be written to would be destroyed by the erase.
inline constexpr std::string_view kImagenEnElPendrive =
    "La imagen está guardada en ese mismo pendrive. Cópiala a otra carpeta y vuelve a intentarlo. No se tocó "
    "nada.";

// {"id","nombre","tamano","detalle","tipo","etiquetas"} in that order.
nlohmann::ordered_json disco_a_json(const Disco& disco);

// One disk as the platform's listing tool described it, before the shared filtering. Whatever the
// tool's answer did not make certain stays empty, and an entry is listed only when everything that
// guards the system is certain.
struct EntradaDisco {
  std::optional<std::string> id;  // empty when the tool gave no acceptable identifier
  std::string modelo;             // untrimmed
  std::uint64_t tamano = 0;       // 0 when the tool gave none
  std::string letras;             // mount points or drive letters, joined by single blanks; untrimmed
  std::optional<bool> sistema;    // whether it holds the running system; empty when unknown
  std::string tipo = {};          // as Disco::tipo
  std::vector<std::string> etiquetas = {};  // volume labels, untrimmed, possibly empty or repeated
};

// The records of the entries that may be offered, in the tool's order. An entry is left out when it
// is not known to be free of the system, has size 0 or has no acceptable id; `nombre` is the trimmed
// model, or "Tarjeta SD" for a memory card and "Disco USB" for any other disk without one; `detalle`
// "Disco {id} · {trimmed letters}" or "Disco {id}"; `etiquetas` the trimmed labels, each once, empty
// ones left out.
std::vector<Disco> discos_de_entradas(const std::vector<EntradaDisco>& entradas);

// The listing tool's output, white space at both ends removed, read as one JSON value; text that is
// not JSON gives "No se pudo leer la lista de discos: {the reader's description}".
Resultado<nlohmann::json> leer_respuesta_de_lista(std::string_view salida);

}  // namespace vorlane
