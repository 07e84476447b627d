#pragma once
// Resumable, verified download of a catalog image into the download folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "descarga/cuerpo_reanudable.h"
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
// "descargando" and "verificando" count records through `enviar`, and a "reintentando" message record
// before each new try when the connection is lost half way. Blocking. When `cancelacion` says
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
  // A body lost half way is asked for again within the same call, this way.
  AjustesReintento reintento = ajustes_reintento_del_entorno();
};

// The same download with a given folder, agent and clock.
Resultado<std::string> descargar(const std::string& url, const std::string& nombre,
                                 const std::optional<std::string>& sha256, const EnviarProgreso& enviar,
                                 const EntornoDescarga& entorno);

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
