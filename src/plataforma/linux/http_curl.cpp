// The HTTP seam on libcurl: one easy handle per request, driven through a multi handle so that the
// caller pulls the body piece by piece (the transfer only advances while the caller waits for bytes).
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "nucleo/texto.h"
#include "plataforma/http.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {
namespace {

// Larger pieces than libcurl's 16 KiB default cut the per-piece overhead of multi-gigabyte bodies.
constexpr long kTamanoPieza = 512L * 1024;
// A body that is decoded is received in libcurl's default pieces: what one piece can decode to stays
// within libcurl's own buffer for a paused transfer.
constexpr long kTamanoPiezaCodificada = 16L * 1024;
// Received bytes the caller has not taken yet. Past this the transfer pauses until the caller has
// taken them all, whatever the server sends or a piece decodes to.
constexpr std::size_t kMaximoPendiente = std::size_t{2} * 1024 * 1024;
// Longest single wait inside libcurl, so the stall limit is checked at least this often.
constexpr std::chrono::milliseconds kEsperaMaxima{1000};

void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool es_blanco(char c) { return c == ' ' || c == '\t'; }

std::string_view sin_blancos(std::string_view v) {
  while (!v.empty() && es_blanco(v.front())) v.remove_prefix(1);
  while (!v.empty() && es_blanco(v.back())) v.remove_suffix(1);
  return v;
}

std::string describir(CURLcode codigo, long errno_so, const char* detalle) {
  switch (codigo) {
    // No overall or low-speed limit is set, so a libcurl timeout can only be the connect limit.
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout: connect";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (errno_so != 0) return "io: " + texto_error(static_cast<int>(errno_so));
      return std::string("io: ") + (*detalle != '\0' ? detalle : curl_easy_strerror(codigo));
    default:
      return *detalle != '\0' ? std::string(detalle) : std::string(curl_easy_strerror(codigo));
  }
}

class RespuestaCurl final : public RespuestaHttp {
 public:
  RespuestaCurl() = default;
  RespuestaCurl(const RespuestaCurl&) = delete;
  RespuestaCurl& operator=(const RespuestaCurl&) = delete;

  ~RespuestaCurl() override {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(lista_cabeceras_);
  }

  Resultado<void> iniciar(const PeticionHttp& p) {
    limite_estancamiento_ = p.limite_estancamiento;
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (multi_ == nullptr || easy_ == nullptr) return fallo("io: " + texto_error(ENOMEM));
    for (const auto& [nombre, valor] : p.cabeceras) {
      std::string linea = nombre;
      linea.append(": ").append(valor);
      curl_slist* nueva = curl_slist_append(lista_cabeceras_, linea.c_str());
      if (nueva == nullptr) return fallo("io: " + texto_error(ENOMEM));
      lista_cabeceras_ = nueva;
    }
    error_[0] = '\0';
    bool bien = true;
    auto poner = [&](CURLoption opcion, auto valor) {
      bien = bien && curl_easy_setopt(easy_, opcion, valor) == CURLE_OK;
    };
    poner(CURLOPT_URL, p.url.c_str());
    poner(CURLOPT_HTTPGET, 1L);
    poner(CURLOPT_HTTPHEADER, lista_cabeceras_);
    poner(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves https, whatever the first address was.
    poner(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    poner(CURLOPT_FOLLOWLOCATION, 1L);
    poner(CURLOPT_MAXREDIRS, p.max_redirecciones);
    poner(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.limite_conexion.count()));
    // The accept-encoding header itself is among the agent's own headers. A body that is not to be
    // decoded reaches the caller as served, whatever coding the server claims.
    if (p.decodificar_gzip) {
      poner(CURLOPT_ACCEPT_ENCODING, "gzip");
    } else {
      poner(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }
    // Always set, so that libcurl never falls back to its own reading of the environment.
    poner(CURLOPT_PROXY, p.proxy.c_str());
    poner(CURLOPT_NOPROXY, p.sin_proxy.c_str());
    // A proxy's answer to CONNECT is not the server's head.
    poner(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!p.certificados_pem.empty()) {
      curl_blob pem{const_cast<char*>(p.certificados_pem.data()), p.certificados_pem.size(), CURL_BLOB_COPY};
      poner(CURLOPT_CAINFO_BLOB, &pem);
    } else if (!p.certificados.empty()) {
      poner(CURLOPT_CAINFO, p.certificados.c_str());
    }
    poner(CURLOPT_SSL_VERIFYPEER, 1L);
    poner(CURLOPT_SSL_VERIFYHOST, 2L);
    poner(CURLOPT_NOSIGNAL, 1L);
    poner(CURLOPT_BUFFERSIZE, p.decodificar_gzip ? kTamanoPiezaCodificada : kTamanoPieza);
    poner(CURLOPT_ERRORBUFFER, error_);
    poner(CURLOPT_HEADERFUNCTION, &RespuestaCurl::al_recibir_cabecera);
    poner(CURLOPT_HEADERDATA, this);
    poner(CURLOPT_WRITEFUNCTION, &RespuestaCurl::al_recibir_datos);
    poner(CURLOPT_WRITEDATA, this);
    if (!bien) return fallo("io: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fallo("io: " + texto_error(ENOMEM));

    while (!cabeza_completa_ && !terminado_) impulsar(kEsperaMaxima);
    if (!cabeza_completa_) {
      if (!error_final_.empty()) return fallo(error_final_);
      // Finished without a head that looked final (an unfollowed redirect): take what came last.
      long codigo = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &codigo);
      estado_ = static_cast<int>(codigo);
      cabeceras_ = std::move(bloque_);
      cabeza_completa_ = true;
    }
    return {};
  }

  int estado() const override { return estado_; }
  const CabecerasHttp& cabeceras() const override { return cabeceras_; }

  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    auto desde = std::chrono::steady_clock::now();
    while (true) {
      if (inicio_ < pendiente_.size()) {
        std::size_t n = std::min(destino.size(), pendiente_.size() - inicio_);
        std::memcpy(destino.data(), pendiente_.data() + inicio_, n);
        inicio_ += n;
        if (inicio_ == pendiente_.size()) {
          pendiente_.clear();
          inicio_ = 0;
        }
        return n;
      }
      if (pausado_) {
        // Everything taken: the transfer goes on, and libcurl first hands over what it kept back.
        pausado_ = false;
        if (const CURLcode c = curl_easy_pause(easy_, CURLPAUSE_CONT); c != CURLE_OK)
          terminar_con(describir(c, 0, error_));
        continue;
      }
      if (terminado_) {
        if (!error_final_.empty()) return fallo(error_final_);
        return 0;
      }
      auto ahora = std::chrono::steady_clock::now();
      auto restante =
          limite_estancamiento_ - std::chrono::duration_cast<std::chrono::milliseconds>(ahora - desde);
      if (restante <= std::chrono::milliseconds::zero()) {
        terminado_ = true;
        error_final_ = "timeout: read";
        continue;
      }
      impulsar(std::min(restante, kEsperaMaxima));
    }
  }

 private:
  // One step of the transfer; waits up to `espera` when it brought nothing.
  void impulsar(std::chrono::milliseconds espera) {
    std::size_t antes = pendiente_.size();
    bool cabeza = cabeza_completa_;
    int activos = 0;
    CURLMcode mc = curl_multi_perform(multi_, &activos);
    if (mc != CURLM_OK) {
      terminar_con(std::string("io: ") + curl_multi_strerror(mc));
      return;
    }
    int quedan = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &quedan)) {
      if (m->msg != CURLMSG_DONE || m->easy_handle != easy_) continue;
      CURLcode codigo = m->data.result;
      if (codigo == CURLE_OK) {
        terminar_con("");
      } else if (codigo == CURLE_UNSUPPORTED_PROTOCOL && hay_location_) {
        // The redirect just received points outside https.
        terminar_con(kRedireccionSinHttps);
      } else {
        long errno_so = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &errno_so);
        terminar_con(describir(codigo, errno_so, error_));
      }
    }
    if (terminado_ || pendiente_.size() != antes || cabeza_completa_ != cabeza) return;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(espera.count()), nullptr);
  }

  void terminar_con(std::string error) {
    terminado_ = true;
    if (error_final_.empty()) error_final_ = std::move(error);
  }

  static std::size_t al_recibir_datos(char* datos, std::size_t tam, std::size_t n, void* yo_) {
    auto* yo = static_cast<RespuestaCurl*>(yo_);
    // libcurl keeps these bytes and hands them over again once the transfer goes on.
    if (yo->pendiente_.size() - yo->inicio_ >= kMaximoPendiente) {
      yo->pausado_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    auto* b = reinterpret_cast<const std::byte*>(datos);
    yo->pendiente_.insert(yo->pendiente_.end(), b, b + tam * n);
    // Body bytes only ever belong to the final response.
    if (!yo->cabeza_completa_) yo->cerrar_cabeza();
    return tam * n;
  }

  static std::size_t al_recibir_cabecera(char* datos, std::size_t tam, std::size_t n, void* yo_) {
    auto* yo = static_cast<RespuestaCurl*>(yo_);
    std::string_view linea(datos, tam * n);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
    if (yo->cabeza_completa_) return tam * n;  // trailers
    if (linea.starts_with("HTTP/")) {
      yo->bloque_.clear();
      yo->hay_location_ = false;
    } else if (linea.empty()) {
      long codigo = 0;
      curl_easy_getinfo(yo->easy_, CURLINFO_RESPONSE_CODE, &codigo);
      bool intermedia = codigo < 200 || (codigo / 100 == 3 && yo->hay_location_);
      if (!intermedia) yo->cerrar_cabeza();
    } else if (es_blanco(linea.front())) {
      if (!yo->bloque_.empty()) yo->bloque_.back().second += " " + std::string(sin_blancos(linea));
    } else if (auto dos_puntos = linea.find(':'); dos_puntos != std::string_view::npos) {
      std::string nombre(linea.substr(0, dos_puntos));
      if (iguales_sin_mayusculas(nombre, "location")) yo->hay_location_ = true;
      yo->bloque_.emplace_back(std::move(nombre), std::string(sin_blancos(linea.substr(dos_puntos + 1))));
    }
    return tam * n;
  }

  void cerrar_cabeza() {
    long codigo = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &codigo);
    estado_ = static_cast<int>(codigo);
    cabeceras_ = bloque_;
    cabeza_completa_ = true;
  }

  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* lista_cabeceras_ = nullptr;
  char error_[CURL_ERROR_SIZE];
  std::chrono::milliseconds limite_estancamiento_{60000};

  CabecerasHttp bloque_;
  bool hay_location_ = false;
  bool cabeza_completa_ = false;
  int estado_ = 0;
  CabecerasHttp cabeceras_;

  std::vector<std::byte> pendiente_;
  std::size_t inicio_ = 0;
  bool pausado_ = false;
  bool terminado_ = false;
  std::string error_final_;
};

}  // namespace

Resultado<std::unique_ptr<RespuestaHttp>> enviar_get(const PeticionHttp& peticion) {
  iniciar_curl();
  auto respuesta = std::make_unique<RespuestaCurl>();
  if (auto r = respuesta->iniciar(peticion); !r) return fallo(r.error());
  return std::unique_ptr<RespuestaHttp>(std::move(respuesta));
}

}  // namespace vorlane::plataforma
