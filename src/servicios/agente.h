#pragma once
// The one HTTPS client configuration of the program: every web request builds a fresh agent, sends
// one GET and reads its response. Statuses from 400 up are failures ("http status: 404").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nucleo/resultado.h"
#include "plataforma/http.h"

namespace vorlane {

// A response whose head has arrived; the body is pulled with `leer`.
class Respuesta {
 public:
  explicit Respuesta(std::unique_ptr<plataforma::RespuestaHttp> r) : r_(std::move(r)) {}

  int estado() const { return r_->estado(); }
  // The first header field of that name (names compared without regard to case).
  std::optional<std::string_view> cabecera(std::string_view nombre) const;
  // One read of the decoded body: at most destino.size() bytes, 0 at its end, or the client's
  // description of the failure.
  Resultado<std::size_t> leer(std::span<std::byte> destino) { return r_->leer(destino); }
  // The whole body as UTF-8 text, refused when longer than `limite` bytes ("the response body is
  // larger than request limit: {limite}"). Ill-formed UTF-8 is replaced by U+FFFD under a text/…
  // media type and fails the read under any other.
  Resultado<std::string> leer_cuerpo(std::uint64_t limite);

 private:
  std::unique_ptr<plataforma::RespuestaHttp> r_;
};

using LeerEntorno = std::function<std::optional<std::string>(const char* variable)>;

struct AjustesProxy {
  std::string proxy;      // empty: no proxy
  std::string sin_proxy;  // comma-separated hosts reached directly
  bool operator==(const AjustesProxy&) const = default;
};

// Whether an environment value names a proxy the client can use: [scheme://]host[:port], the scheme
// one of http, https, socks4, socks4a, socks5, socks5h, no blanks or control characters.
bool proxy_utilizable(std::string_view valor);

// Hosts in NO_PROXY and no_proxy go direct; the proxy is the first usable value of ALL_PROXY,
// all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, whatever the request's scheme.
AjustesProxy proxy_del_entorno(const LeerEntorno& entorno);

// Whether a value may go to the helper as its proxy: a usable proxy address with one of the schemes
// http, https, socks5, socks5h written out, at most 2048 bytes.
bool proxy_para_ayudante(std::string_view valor);
// Whether a value may go to the helper as its list of direct hosts: comma-separated host names,
// addresses, "*", optional ports and prefix lengths (letters, digits, ".-_:[]/*," and spaces), at
// most 4096 bytes.
bool sin_proxy_para_ayudante(std::string_view valor);

// The process environment, for the agent.
std::optional<std::string> variable_entorno(const char* nombre);

class Agente {
 public:
  // user-agent "VorlaneUSB/{mayor}.{menor}" of the program's version ("VorlaneUSB/1.0"), connect limit 20 s,
  // up to 10 redirects, accept "*/*", accept-encoding "gzip" (decoded), proxies and the trusted roots
  // (SSL_CERT_FILE) from `entorno`.
  explicit Agente(const LeerEntorno& entorno = variable_entorno);
  // The same agent with settings given outright, for a process that runs without the user's
  // environment: `certificados_pem` (PEM text) replaces the system's roots when not empty.
  Agente(AjustesProxy proxy, std::string certificados_pem);

  // One GET with `extra` headers after the agent's own. Returns once the final head is in. A status
  // listed in `admitidos` is handed back like a success, for callers that read its head.
  Resultado<Respuesta> obtener(const std::string& url, const plataforma::CabecerasHttp& extra = {},
                               std::initializer_list<int> admitidos = {}) const;

  // How long the body may bring no byte before its read fails with "timeout: read" (the partial data
  // stays usable). 60 s in the program; tests shorten it.
  std::chrono::milliseconds limite_estancamiento{std::chrono::seconds(60)};
  // How long establishing the connection may take ("timeout: connect"). 20 s; tests shorten it.
  std::chrono::milliseconds limite_conexion{std::chrono::seconds(20)};

  const AjustesProxy& proxy() const { return proxy_; }

 private:
  AjustesProxy proxy_;
  std::string certificados_;
  std::string certificados_pem_;
};

Agente crear_agente();

// A content-length value: only visible ASCII or tabs, an unsigned decimal (one optional "+") that
// fits in 64 bits. Anything else counts as no length.
std::optional<std::uint64_t> leer_content_length(std::string_view valor);

}  // namespace vorlane
