#pragma once
// One HTTP GET with the agent's settings, and a pull reader over its response body. libcurl on Linux,
// WinHTTP on Windows. Failure descriptions are the same texts on every system:
//   "timeout: connect"          the connection was not made within the connect limit
//   "too many redirects"        a response would need one redirect more than allowed
//   "timeout: read"             the body brought no byte within the stall limit
//   "io: {system error text}"   any other failure of the connection (resolve, connect, send, receive)
//   kRedireccionSinHttps        a redirect to an address that is not https (never followed)
// and the client's own wording for protocol errors (TLS, malformed responses, a body cut short).
// A final status from 400 up is not a failure here: the agent judges statuses.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane::plataforma {

using CabecerasHttp = std::vector<std::pair<std::string, std::string>>;

// The failure of a request that a server redirected to anything but https.
inline constexpr char kRedireccionSinHttps[] = "el servidor redirigió a una dirección que no es https";

struct PeticionHttp {
  std::string url;
  CabecerasHttp cabeceras;  // sent as given, in order; the agent puts its own first
  std::chrono::milliseconds limite_conexion{20000};
  long max_redirecciones = 10;
  std::string proxy;             // empty: straight to the server
  std::string sin_proxy;         // comma-separated hosts reached directly
  std::string certificados;      // file of trusted roots; empty: the system's bundle
  std::string certificados_pem;  // trusted roots as PEM text, in place of any file when not empty
  std::chrono::milliseconds limite_estancamiento{60000};
  // Whether a gzip-encoded body is accepted and decoded. Otherwise the body is handed over exactly as
  // served, never decoded.
  bool decodificar_gzip = false;
};

class RespuestaHttp {
 public:
  virtual ~RespuestaHttp() = default;
  // Final status after the redirects.
  virtual int estado() const = 0;
  // The final response's header fields, in arrival order, names as sent, values without the blanks
  // around them.
  virtual const CabecerasHttp& cabeceras() const = 0;
  // One read of the decoded body, at most destino.size() bytes; 0 at its end; a failure description.
  virtual Resultado<std::size_t> leer(std::span<std::byte> destino) = 0;
};

// Sends the GET and returns once the final response head has arrived.
Resultado<std::unique_ptr<RespuestaHttp>> enviar_get(const PeticionHttp& peticion);

}  // namespace vorlane::plataforma
