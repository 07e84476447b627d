#pragma once
// `preparar`: starts this executable again as the writer helper, with administrator rights, relays
// every record of its progress file to the page while it runs, and turns its last record (or the
// absence of one) into the one result the user sees.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comandos/trabajos.h"
#include "nucleo/modo.h"
#include "nucleo/resultado.h"
#include "plataforma/dispositivo.h"
#include "plataforma/elevacion.h"
#include "servicios/agente.h"
#include "servicios/progreso.h"

namespace vorlane {

// The pieces of one `preparar` run that come from the system; tests replace them.
struct EntornoPreparar {
  // Full path of the program to start as the helper (this executable).
  std::function<Resultado<std::filesystem::path>()> ruta_ejecutable = plataforma::ruta_ejecutable;
  // Starts the helper elevated and waits for its end. It runs on a thread of its own.
  std::function<plataforma::Desenlace(const std::filesystem::path&, const std::vector<std::string>&)> lanzar =
      [](const std::filesystem::path& ejecutable, const std::vector<std::string>& argumentos) {
        return plataforma::lanzar_elevado(ejecutable, argumentos);
      };
  // The identity of the disk that has an id now, as the person confirmed it.
  std::function<Resultado<plataforma::IdentidadDisco>(const std::string&)> identidad =
      [](const std::string& id) { return plataforma::identidad_disco(id); };
  // Time between two readings of the progress file while the helper runs.
  std::chrono::milliseconds intervalo{300};
  // Where the run is listed while the helper runs, so that a person can stop it.
  TrabajosEnCurso* trabajos = &TrabajosEnCurso::del_proceso();
};

// "vorlane-usb-{pid}-{ms}.jsonl" in `carpeta`; `ms` is wall-clock milliseconds since 1970. The window
// puts it in the user's own folder for the run (plataforma::carpeta_de_ejecucion) or, when there is
// none, in a private folder made for the run in the temporary folder and removed with it: never
// straight in a shared folder, where another user could have made a file of that name first.
std::filesystem::path ruta_archivo_progreso(const std::filesystem::path& carpeta, unsigned long pid,
                                            std::uint64_t ms);

// The helper's command line after the program path: --ayudante, --modo, --origen, one --disco per
// pendrive in the order given, --progreso, and --sha256 only for a digest of exactly 64 hexadecimal
// digits (any other is left out silently). Mode `formatear` reads no image: its line has no --origen,
// whatever `origen` holds.
std::vector<std::string> argumentos_ayudante(Modo modo, const std::string& origen,
                                             const std::vector<std::string>& discos,
                                             const std::string& progreso,
                                             const std::optional<std::string>& sha256);

// The disks the person confirmed, as the helper's flags: --identidad-disco with texto_identidad for
// each id whose identity `identidad` gives, in order. The helper then writes a disk only while it is
// that very disk: one swapped under the same name while the password was asked is refused. An id
// without an identity now (the disk is gone) gets none; the helper does not find it either.
std::vector<std::string> banderas_identidad(
    const std::vector<std::string>& discos,
    const std::function<Resultado<plataforma::IdentidadDisco>(const std::string&)>& identidad);

// The window's network settings as the helper's flags, since the elevation clears the environment:
// --proxy with the proxy the window's own agent uses ("http://" put before an address without a
// scheme), --sin-proxy with its hosts reached directly, --certificados with SSL_CERT_FILE when it is an
// absolute path. Each only when set and acceptable to the helper; none at all without settings.
std::vector<std::string> banderas_red(const LeerEntorno& entorno);

// The window's language for the system's error texts as the helper's flag: --idioma with the first
// of LC_ALL, LC_MESSAGES and LANG that is set and not empty, when it is a locale name
// (idioma_para_ayudante); nothing otherwise.
std::vector<std::string> bandera_idioma(const LeerEntorno& entorno);

// The run's result from the launch outcome (none when the launch thread ended abnormally) and the
// last record read from the progress file: the final record decides whenever there is one. Without one,
// the failure says whether the helper had written anything or ended with code 0 (the pendrive may be
// half written) or neither.
Resultado<void> decidir_resultado(const std::optional<plataforma::Desenlace>& desenlace,
                                  const std::optional<nlohmann::json>& ultimo_registro);

// Writes the pendrives (`discos`: one or more ids, in order) through one helper run and waits for it;
// every record the helper writes reaches `enviar`, in file order, before this returns. With several
// pendrives the helper's last record is its summary of them all, and it decides as with one. While it runs it
// is listed in `entorno.trabajos`; stopping it creates the request file beside the progress file
// (ruta_cancelacion), which the helper looks for between blocks. Both files are deleted when the run ends.
Resultado<void> preparar(Modo modo, const std::string& origen, const std::vector<std::string>& discos,
                         const std::optional<std::string>& sha256, const EnviarProgreso& enviar,
                         const EntornoPreparar& entorno = {});

}  // namespace vorlane
