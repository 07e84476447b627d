#pragma once
// Resumable, verified download of a catalog image into the download folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "servicios/agente.h"
#include "servicios/progreso.h"

namespace vorlane {

// {the desktop's download folder}/Vorlane USB (~/Descargas on a Spanish desktop); without one
// {home}/Downloads/Vorlane USB, or {temp folder}/Vorlane USB without a home folder. Not created here.
std::filesystem::path carpeta_descargas();

// Downloads `url` (already known to begin with "https://") as `nombre` into the download folder,
// resuming its partial file, checks `sha256` when given and returns the final file's path. Sends
// "descargando" and "verificando" count records through `enviar`. Blocking. When `cancelacion` says
// so, between two pieces of the transfer or of the check, it stops with kDescargaCancelada and keeps
// the partial file, flushed, for the next call to resume.
Resultado<std::string> descargar(const std::string& url, const std::string& nombre,
                                 const std::optional<std::string>& sha256, const EnviarProgreso& enviar,
                                 const Cancelacion& cancelacion = {});

// What a download works with, replaceable in tests: the folder, the agent and the progress clock.
struct EntornoDescarga {
  std::filesystem::path carpeta;
  Agente agente;
  Reloj reloj = std::chrono::steady_clock::now;
  Cancelacion cancelacion = {};
};

// The same download with a given folder, agent and clock.
Resultado<std::string> descargar(const std::string& url, const std::string& nombre,
                                 const std::optional<std::string>& sha256, const EnviarProgreso& enviar,
                                 const EntornoDescarga& entorno);

// A content-range value: "bytes {inicio}-{fin}/{total}" or "bytes {inicio}-{fin}/*" of a partial
// answer, or "bytes */{total}" of a range that could not be served. Decimal numbers only.
struct RangoContenido {
  std::optional<std::uint64_t> inicio;  // none in the "*/total" form
  std::optional<std::uint64_t> total;   // none when the total is "*"
  bool operator==(const RangoContenido&) const = default;
};
std::optional<RangoContenido> leer_content_range(std::string_view valor);

// The name rule: no "/", "\" or ":", not starting with ".", not empty.
bool nombre_valido(const std::string& nombre);

// true: match (also when no digest is expected); false: mismatch; or the system's error text, or
// kDescargaCancelada when `cancelacion` says so between two pieces.
Resultado<bool> verificar_sha256(const std::optional<std::string>& esperado,
                                 const std::filesystem::path& ruta, const EnviarProgreso& enviar,
                                 const Reloj& reloj = std::chrono::steady_clock::now,
                                 const Cancelacion& cancelacion = {});

// Sends a count record when more than 250 whole milliseconds have passed since the previous one (or
// since the pass began).
class Intervalo {
 public:
  explicit Intervalo(Reloj reloj) : reloj_(std::move(reloj)), desde_(reloj_()) {}
  bool toca();

 private:
  Reloj reloj_;
  std::chrono::steady_clock::time_point desde_;
};

}  // namespace vorlane
