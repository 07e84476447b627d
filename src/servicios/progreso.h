#pragma once
// Progress records: one JSON object per line in the helper's progress file, and the payload of the
// page's `progreso` event. Count record {"etapa","hecho","total"}; message record {"etapa","texto"}.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane {

// The stages a record names. Final records: `kEtapaListo` (the job is done) and `kEtapaError` (it
// failed; its text says why); every other stage is reported while the job runs.
inline constexpr char kEtapaListo[] = "listo";
inline constexpr char kEtapaError[] = "error";
inline constexpr char kEtapaPreparando[] = "preparando";
inline constexpr char kEtapaEscribiendo[] = "escribiendo";
inline constexpr char kEtapaDescargando[] = "descargando";
inline constexpr char kEtapaVerificando[] = "verificando";
inline constexpr char kEtapaDescargandoGrabando[] = "descargando-grabando";
inline constexpr char kEtapaCopiando[] = "copiando";
inline constexpr char kEtapaDividiendo[] = "dividiendo";
inline constexpr char kEtapaTerminando[] = "terminando";

// Count records closer together than this are thinned out, in the helper's progress file and in the
// download's events alike: the page gains nothing from more.
inline constexpr std::chrono::milliseconds kIntervaloAvance{250};

using Reloj = std::function<std::chrono::steady_clock::time_point()>;

// Sends one record to the page as a `progreso` event (window side); a failure is ignored.
using EnviarProgreso = std::function<void(const nlohmann::json&)>;

nlohmann::json registro_avance(const std::string& etapa, std::uint64_t hecho, std::uint64_t total);
nlohmann::json registro_aviso(const std::string& etapa, const std::string& texto);

// One record as a line: compact JSON, keys in ascending byte order, raw UTF-8, ending in LF.
std::string linea_registro(const nlohmann::json& registro);

// Writer, in the helper. Opens an existing file for appending only; never creates it, and refuses a
// symbolic link in its place (the helper runs as root on a path in a shared folder).
class ArchivoProgreso {
 public:
  static Resultado<ArchivoProgreso> abrir(const std::filesystem::path& ruta,
                                          Reloj reloj = std::chrono::steady_clock::now);
  // The writer on a file the caller opened for appending as abrir() does.
  static ArchivoProgreso con_archivo(plataforma::Archivo archivo,
                                     Reloj reloj = std::chrono::steady_clock::now);

  // A writer on the same file for the records about one of several pendrives: each carries "disco"
  // with `disco`, and intermediate counts are thinned out apart from the other pendrives' records.
  // Views and the writer they come from may be used from different threads: each line is written
  // whole under a lock shared by all of them.
  ArchivoProgreso vista(const std::string& disco) const;

  // Count record; an intermediate one (hecho < total) within 250 ms of the previous record is dropped.
  void avance(const std::string& etapa, std::uint64_t hecho, std::uint64_t total);
  // Message record, never dropped.
  void aviso(const std::string& etapa, const std::string& texto);
  // Appends the record as one line; a write failure is ignored.
  void escribir(const nlohmann::json& registro);
  void cerrar();

 private:
  // The file and the lock that keeps one line from mixing with another.
  struct Compartido {
    plataforma::Archivo archivo;
    std::mutex mutex;
  };
  ArchivoProgreso(std::shared_ptr<Compartido> compartido, Reloj reloj, std::optional<std::string> disco);
  std::shared_ptr<Compartido> compartido_;
  Reloj reloj_;
  std::optional<std::string> disco_;
  std::chrono::steady_clock::time_point ultima_escritura_;
};

// Reader, in the window process: each pass delivers the complete, valid lines added since the
// previous pass, in file order.
class LectorProgreso {
 public:
  explicit LectorProgreso(std::filesystem::path ruta);
  void leer_nuevos(const std::function<void(const nlohmann::json&)>& entregar);
  const std::optional<nlohmann::json>& ultimo_registro() const { return ultimo_registro_; }
  std::uint64_t desplazamiento() const { return desplazamiento_; }

 private:
  std::filesystem::path ruta_;
  std::uint64_t desplazamiento_ = 0;
  std::optional<nlohmann::json> ultimo_registro_;
};

}  // namespace vorlane
