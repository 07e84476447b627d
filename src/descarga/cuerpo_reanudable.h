#pragma once
// The body of one image download that outlives a dropped, stalled or refused connection: after a
// failed read it asks again for the rest ("range: bytes=N-", with "if-range" and the first answer's
// validator), checks that the answer continues exactly where the bytes stopped, and goes on as if the
// body had never been cut. The caller's digest and cursors see one unbroken stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "servicios/agente.h"

namespace vorlane {

// The stage of the message record sent before each new try.
inline constexpr char kEtapaReintentando[] = "reintentando";

// "Conexión perdida; reintentando ({intento} de {intentos})…"
std::string texto_reintento(int intento, int intentos);

// How often and after how long a lost body is asked for again.
struct AjustesReintento {
  int intentos = 5;                                // tries in a row that bring no byte
  std::chrono::milliseconds primera_espera{1000};  // before the first try; doubled before each next one
  std::chrono::milliseconds estancamiento{30000};  // a body that brings no byte this long is lost
};

// The settings, each shortened by the environment (VORLANE_RED_ESPERA_MS for the first wait,
// VORLANE_RED_ESTANCAMIENTO_MS for the stall limit, in milliseconds) so that tests need not wait:
// a value that is not a decimal, or that is longer than the setting, is ignored.
AjustesReintento ajustes_reintento_del_entorno(const LeerEntorno& entorno = variable_entorno);

// A content-range value: "bytes {inicio}-{fin}/{total}" or "bytes {inicio}-{fin}/*" of a partial
// answer, or "bytes */{total}" of a range that could not be served. Decimal numbers only.
struct RangoContenido {
  std::optional<std::uint64_t> inicio;  // none in the "*/total" form
  std::optional<std::uint64_t> total;   // none when the total is "*"
  bool operator==(const RangoContenido&) const = default;
};
std::optional<RangoContenido> leer_content_range(std::string_view valor);

// Why a lost body could not be taken up again. The texts say what happened in words a person
// understands; the client's own description, when there is one, comes after them in parentheses.
enum class CorteSinArreglo {
  ninguno,
  agotado,          // every try failed: the connection did not come back
  sin_rangos,       // the server sent the whole file again: it cannot continue a download
  imagen_cambiada,  // the file on the server is no longer the one being downloaded
  rango_erroneo,    // the server sent another part of the file than the one asked for
  rechazado,        // the new request was refused for good (a 4xx, a redirect away from https…)
};

class CuerpoReanudable {
 public:
  // Called before each wait and new try, with its number and the number allowed.
  using AlReintentar = std::function<void(int intento, int intentos)>;
  // Waits the given time; returns false when the work should stop instead.
  using Esperar = std::function<bool(std::chrono::milliseconds)>;

  // `primera` answers the request for `url` that began at byte `desde` of the file (206 with its
  // content-range when `desde` > 0). The agent's settings are used for the new requests, with the
  // stall limit of `ajustes` when shorter.
  CuerpoReanudable(Agente agente, std::string url, Respuesta primera, std::uint64_t desde,
                   AjustesReintento ajustes, AlReintentar al_reintentar, Cancelacion cancelacion = {},
                   Esperar esperar = {});

  // One read of the body as one unbroken stream: at most destino.size() bytes, 0 at its true end, or
  // the failure text once the body is lost for good (see `corte`).
  Resultado<std::size_t> leer(std::span<std::byte> destino);

  // Bytes of the file taken so far, from its first byte.
  std::uint64_t posicion() const { return posicion_; }
  // The file's full size when an answer said it.
  std::optional<std::uint64_t> total() const { return total_; }
  CorteSinArreglo corte() const { return corte_; }

  // The stall limit the first request should be sent with.
  static std::chrono::milliseconds estancamiento(const Agente& agente, const AjustesReintento& ajustes);

 private:
  // A new request from the current position; empty on success, otherwise whether to try again.
  Resultado<void> pedir_resto(bool& seguir);
  Resultado<std::size_t> perdido(CorteSinArreglo motivo, const std::string& texto);

  Agente agente_;
  std::string url_;
  Respuesta respuesta_;
  std::uint64_t posicion_;
  std::optional<std::uint64_t> total_;
  std::string etag_;
  std::string ultima_modificacion_;
  AjustesReintento ajustes_;
  AlReintentar al_reintentar_;
  Cancelacion cancelacion_;
  Esperar esperar_;
  CorteSinArreglo corte_ = CorteSinArreglo::ninguno;
};

}  // namespace vorlane
