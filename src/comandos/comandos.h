#pragma once
// The page's commands and the `progreso` event, without any window: the window shell hands each
// page call to `despachar` and carries the answer back.
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nucleo/resultado.h"

namespace vorlane {

// The names of the commands the page may call, byte for byte.
inline constexpr std::string_view kComandoCatalogo = "catalogo";
inline constexpr std::string_view kComandoListarDiscos = "listar_discos";
inline constexpr std::string_view kComandoTamanoArchivo = "tamano_archivo";
inline constexpr std::string_view kComandoHayEspacio = "hay_espacio";
inline constexpr std::string_view kComandoDescargar = "descargar";
inline constexpr std::string_view kComandoPreparar = "preparar";
// Asks the running download and helper run to stop; answers whether there was any.
inline constexpr std::string_view kComandoCancelar = "cancelar";
inline constexpr std::string_view kComandoTipoImagen = "tipo_imagen";
// Powers the pendrive of a finished run off so that it can be pulled out (`disco`: its id).
inline constexpr std::string_view kComandoExpulsar = "expulsar";
// Which checksum file beside a chosen image the helper will check it with (`ruta`).
inline constexpr std::string_view kComandoSumaImagen = "suma_imagen";
// Whether a chosen CD/DVD image is a Windows installer (`ruta`): true or false.
inline constexpr std::string_view kComandoIsoDeWindows = "iso_de_windows";
inline constexpr std::array<std::string_view, 11> kNombresComandos = {
    kComandoCatalogo,  kComandoListarDiscos, kComandoTamanoArchivo, kComandoHayEspacio,
    kComandoDescargar, kComandoPreparar,     kComandoCancelar,      kComandoTipoImagen,
    kComandoExpulsar,  kComandoSumaImagen,   kComandoIsoDeWindows};

// Whether `nombre` is one of the commands, byte for byte.
constexpr bool es_comando(std::string_view nombre) {
  return std::ranges::find(kNombresComandos, nombre) != kNombresComandos.end();
}

// Handle on the running application, usable from any thread for as long as a command runs.
class EmisorEventos {
 public:
  virtual ~EmisorEventos() = default;
  // Sends a named event with a JSON payload to the page; returns at once; a failure is ignored.
  virtual void emitir(const std::string& evento, const nlohmann::json& datos) = 0;
};

// A command's answer keeps its keys in the order it built them: a `Disco` lists id, nombre, tamano,
// detalle; the catalog arrives already in ascending byte order of its keys.
using RespuestaJson = nlohmann::ordered_json;

// Answers one page call, exactly once, from any thread: a JSON value, or a failure text.
using Responder = std::function<void(Resultado<RespuestaJson>)>;

// Recognises one of the command names and starts the call off the caller's thread; returns at
// once whether the name was one of them (when it was not, `responder` is not called).
bool despachar(const std::string& nombre, const nlohmann::json& argumentos, Responder responder,
               std::shared_ptr<EmisorEventos> emisor);

// Runs blocking work on the pool for blocking work and hands what it returned to `despues`, on that
// worker; nothing waits for it in between. Work that throws instead of returning is handed on as the
// failure "La tarea terminó sin dar un resultado" (with the reason, when there is one).
void en_segundo_plano(std::function<Resultado<RespuestaJson>()> trabajo,
                      std::function<void(Resultado<RespuestaJson>)> despues);

}  // namespace vorlane
