#pragma once
// The page's six commands and the `progreso` event, without any window: the window shell hands each
// page call to `despachar` and carries the answer back.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "resultado.h"

namespace vorlane {

// Handle on the running application, usable from any thread for as long as a command runs.
class Aplicacion {
 public:
  virtual ~Aplicacion() = default;
  // Sends a named event with a JSON payload to the page; returns at once; a failure is ignored.
  virtual void emitir(const std::string& evento, const nlohmann::json& datos) = 0;
};

// Answers one page call, exactly once, from any thread: a JSON value, or a failure text.
using Responder = std::function<void(Resultado<nlohmann::json>)>;

// Recognises one of the six command names and starts the call off the caller's thread; returns at
// once whether the name was one of the six (when it was not, `responder` is not called).
bool despachar(const std::string& nombre, const nlohmann::json& argumentos, Responder responder,
               std::shared_ptr<Aplicacion> aplicacion);

}  // namespace vorlane
