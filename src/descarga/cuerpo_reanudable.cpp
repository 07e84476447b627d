/*
 * Reads a download's body and, when a read fails or ends early, loops over waiting and asking for
 * the rest until bytes flow again or the loss is final. `leer` drives it: `posicion_` counts the
 * bytes handed out, `pedir_resto` builds the next range from it and swaps in the new answer only
 * after checking it. The total and validators of the first answer are what later ones are checked
 * against. Once `corte_` is set, later reads fail at once. The helpers above the class parse
 * header values, shorten settings and sort errors into passing and final.
 */
#include "descarga/cuerpo_reanudable.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "nucleo/texto.h"
#include "plataforma/http.h"

namespace vorlane {

namespace {

// How often a wait looks whether the work should stop.
constexpr std::chrono::milliseconds kPasoEspera{100};

// Digits only: an empty text, a sign or a space gives none before `leer_u64` sees it.
std::optional<std::uint64_t> leer_decimal(std::string_view texto) {
  if (texto.empty() || texto.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return leer_u64(texto);
}

// A shorter setting from the environment, or the setting itself.
std::chrono::milliseconds acortado(const LeerEntorno& entorno, const char* variable,
                                   std::chrono::milliseconds valor) {
  const auto texto = entorno(variable);
  if (!texto) return valor;
  const auto ms = leer_decimal(*texto);
  // Compared unsigned before the cast, so a huge number cannot overflow it. With a setting of
  // 1000, "250" gives 250 ms and "5000" leaves 1000.
  if (!ms || *ms > static_cast<std::uint64_t>(valor.count())) return valor;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*ms));
}

// Sleeps in short slices so that a cancellation is noticed within about one slice. It is looked at
// before the clock, so even a zero wait returns false once cancelled.
bool esperar_o_parar(std::chrono::milliseconds espera, const Cancelacion& cancelacion) {
  const auto hasta = std::chrono::steady_clock::now() + espera;
  while (true) {
    if (cancelada(cancelacion)) return false;
    const auto ahora = std::chrono::steady_clock::now();
    if (ahora >= hasta) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(hasta - ahora, kPasoEspera));
  }
}

// A request that failed for a reason a new try may mend: the connection, the time limits, a server
// busy or broken for a moment (5xx). A refusal (4xx, a redirect away from https, too many redirects,
// a coded body nobody asked for) stays one.
bool vale_reintentar(const std::string& error) {
  // "http status: 503" is worth another try, "http status: 404" is not; an error text not listed
  // here counts as passing.
  if (error.starts_with("http status: ")) return error.starts_with("http status: 5");
  return error != plataforma::kRedireccionSinHttps && error != "too many redirects" &&
         !error.starts_with("el servidor mandó los datos codificados");
}

// An ETag that If-Range may carry: only a strong one.
bool etag_fuerte(std::string_view etag) { return !etag.empty() && !etag.starts_with("W/"); }

}  // namespace

std::string texto_reintento(int intento, int intentos) {
  return "Conexión perdida; reintentando (" + std::to_string(intento) + " de " + std::to_string(intentos) +
         ")…";
}

AjustesReintento ajustes_reintento_del_entorno(const LeerEntorno& entorno) {
  AjustesReintento ajustes;
  ajustes.primera_espera = acortado(entorno, "VORLANE_RED_ESPERA_MS", ajustes.primera_espera);
  ajustes.estancamiento = acortado(entorno, "VORLANE_RED_ESTANCAMIENTO_MS", ajustes.estancamiento);
  return ajustes;
}

// "bytes 100-199/200" gives inicio 100 and total 200. The end is checked but not returned; it is
// inclusive, so an end equal to the total is refused.
std::optional<RangoContenido> leer_content_range(std::string_view valor) {
  valor = recortar(valor);
  if (!valor.starts_with("bytes ")) return std::nullopt;
  valor.remove_prefix(6);
  const auto barra = valor.find('/');
  if (barra == std::string_view::npos) return std::nullopt;
  const auto rango = valor.substr(0, barra), total_texto = valor.substr(barra + 1);
  RangoContenido r;
  if (total_texto != "*") {
    r.total = leer_decimal(total_texto);
    if (!r.total) return std::nullopt;
  }
  if (rango == "*") {
    if (!r.total) return std::nullopt;
    return r;
  }
  const auto guion = rango.find('-');
  if (guion == std::string_view::npos) return std::nullopt;
  r.inicio = leer_decimal(rango.substr(0, guion));
  const auto fin = leer_decimal(rango.substr(guion + 1));
  if (!r.inicio || !fin || *fin < *r.inicio || (r.total && *fin >= *r.total)) return std::nullopt;
  return r;
}

std::chrono::milliseconds CuerpoReanudable::estancamiento(const Agente& agente,
                                                          const AjustesReintento& ajustes) {
  return std::min(agente.limite_estancamiento, ajustes.estancamiento);
}

CuerpoReanudable::CuerpoReanudable(Agente agente, std::string url, Respuesta primera, std::uint64_t desde,
                                   AjustesReintento ajustes, AlReintentar al_reintentar,
                                   Cancelacion cancelacion, Esperar esperar)
    : agente_(std::move(agente)),
      url_(std::move(url)),
      respuesta_(std::move(primera)),
      posicion_(desde),
      ajustes_(ajustes),
      al_reintentar_(std::move(al_reintentar)),
      cancelacion_(std::move(cancelacion)),
      esperar_(std::move(esperar)) {
  // Changes this object's own copy of the agent, so it affects only the requests made from here;
  // `primera` was already sent with its own limit.
  agente_.limite_estancamiento = estancamiento(agente_, ajustes_);
  if (!esperar_) {
    // Captures a copy of the cancellation instead of `this`, so the function does not depend on
    // where the object lives.
    esperar_ = [cancelacion = cancelacion_](std::chrono::milliseconds espera) {
      return esperar_o_parar(espera, cancelacion);
    };
  }
  // The file's size: from the content-range of a partial answer, else what is left to come.
  if (respuesta_.estado() == 206) {
    // The content-length of a 206 covers just the part sent, so it is not used as the file's size;
    // a total of "*" leaves the size unknown.
    if (const auto rango = leer_content_range(respuesta_.cabecera("content-range").value_or("")))
      total_ = rango->total;
  } else if (const auto largo = leer_content_length(respuesta_.cabecera("content-length").value_or("-"))) {
    total_ = desde + *largo;
  }
  // Both validators stay those of the first answer for the whole download, so each resumption is
  // compared with the version it began with.
  etag_ = std::string(recortar(respuesta_.cabecera("etag").value_or("")));
  ultima_modificacion_ = std::string(recortar(respuesta_.cabecera("last-modified").value_or("")));
}

Resultado<std::size_t> CuerpoReanudable::perdido(CorteSinArreglo motivo, const std::string& texto) {
  corte_ = motivo;
  return fallo(texto);
}

// `destino` needs room for at least one byte, since a count of 0 is taken as the end or as a cut.
// The tries are counted per call, so a call that brings bytes gives the next one the full
// allowance.
Resultado<std::size_t> CuerpoReanudable::leer(std::span<std::byte> destino) {
  if (corte_ != CorteSinArreglo::ninguno) return fallo("la descarga ya se había perdido");
  int seguidos = 0;
  while (true) {
    auto n = respuesta_.leer(destino);
    if (n && *n > 0) {
      posicion_ += *n;
      return n;
    }
    std::string motivo;
    // Without a known total, a plain end has to be accepted as the true one. With 1000 bytes
    // announced and 600 taken, the reason becomes "faltaban 400 bytes".
    if (n) {
      // A plain end before the announced size is a cut like any other.
      if (!total_ || posicion_ >= *total_) return 0;
      motivo = "faltaban " + std::to_string(*total_ - posicion_) + " bytes";
    } else {
      motivo = n.error();
    }
    while (true) {
      // Cancellation ends as `agotado` too, so `corte()` alone does not tell it from spent tries.
      if (seguidos >= ajustes_.intentos || cancelada(cancelacion_)) {
        return perdido(CorteSinArreglo::agotado, "la conexión con el servidor se perdió y no volvió tras " +
                                                     std::to_string(ajustes_.intentos) + " intentos (" +
                                                     motivo + ")");
      }
      ++seguidos;
      if (al_reintentar_) al_reintentar_(seguidos, ajustes_.intentos);
      // The count was just raised, so the shift starts at 0: a first wait of 1000 ms gives 1, 2,
      // 4, 8 and 16 seconds over five tries.
      if (!esperar_(ajustes_.primera_espera * (1LL << (seguidos - 1)))) {
        return perdido(CorteSinArreglo::agotado, "la conexión con el servidor se perdió (" + motivo + ")");
      }
      bool seguir = true;
      auto pedido = pedir_resto(seguir);
      // Back to reading without resetting `seguidos`: a server that accepts each request but sends
      // no byte still uses up the tries.
      if (pedido) break;
      // `pedir_resto` has already set `corte_` whenever it clears `seguir`.
      if (!seguir) return fallo(pedido.error());
      motivo = pedido.error();
    }
  }
}

Resultado<void> CuerpoReanudable::pedir_resto(bool& seguir) {
  plataforma::CabecerasHttp extra{{"range", "bytes=" + std::to_string(posicion_) + "-"}};
  // A weak ETag falls back to last-modified. With neither, the range is asked for unconditionally,
  // and only the checks on the answer can reveal a changed file.
  const bool por_etag = etag_fuerte(etag_);
  if (por_etag) {
    extra.emplace_back("if-range", etag_);
  } else if (!ultima_modificacion_.empty()) {
    extra.emplace_back("if-range", ultima_modificacion_);
  }
  auto nueva = agente_.obtener(url_, extra);
  if (!nueva) {
    seguir = vale_reintentar(nueva.error());
    if (!seguir) {
      corte_ = CorteSinArreglo::rechazado;
      return fallo("se perdió la conexión y, al volver a pedirlo, el servidor no dejó seguir (" +
                   nueva.error() + ")");
    }
    return fallo(nueva.error());
  }
  // From here on the server has answered, so any mismatch is final and not retried.
  seguir = false;
  // Whether the answer names another version of the file than the first one did.
  const auto distinta = [&] {
    const auto etag = recortar(nueva->cabecera("etag").value_or(""));
    const auto fecha = recortar(nueva->cabecera("last-modified").value_or(""));
    // A validator missing on either side proves nothing and is skipped; equal ETags still leave
    // the dates to be compared.
    if (!etag_.empty() && !etag.empty() && etag != etag_) return true;
    return !ultima_modificacion_.empty() && !fecha.empty() && fecha != ultima_modificacion_;
  };
  // Another version of the file, whether the server sent it whole or in part.
  if (distinta()) {
    corte_ = CorteSinArreglo::imagen_cambiada;
    return fallo(
        "se perdió la conexión y, al volver, el archivo del servidor ya no era el mismo: lo cambiaron "
        "mientras se descargaba");
  }
  // Tested after the validators: a failed if-range brings a changed file back whole with status
  // 200, which would otherwise be reported as a server without ranges.
  if (nueva->estado() != 206) {
    corte_ = CorteSinArreglo::sin_rangos;
    return fallo(
        "se perdió la conexión y el servidor no permite seguir desde donde iba: mandó el archivo entero otra "
        "vez");
  }
  // Bytes that do not continue the stream exactly, or of a file of another size, would be written as if
  // they did.
  const auto rango = leer_content_range(nueva->cabecera("content-range").value_or(""));
  if (!rango || rango->inicio != posicion_ || (total_ && rango->total != total_)) {
    corte_ = CorteSinArreglo::rango_erroneo;
    return fallo(
        "se perdió la conexión y, al volver, el servidor mandó otra parte del archivo que la pedida");
  }
  if (!total_) total_ = rango->total;
  // Replaced only after every check; `posicion_` stays as it was, and the next read continues from
  // it.
  respuesta_ = std::move(*nueva);
  return {};
}

}  // namespace vorlane
