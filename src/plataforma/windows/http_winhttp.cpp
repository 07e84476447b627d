// The HTTP seam on WinHTTP: one session, connection and request per GET, synchronous; the caller
// pulls the body piece by piece with WinHttpReadData.
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include <algorithm>

#include "nucleo/texto.h"
#include "plataforma/http.h"
#include "plataforma/sistema.h"
#include "plataforma/windows/texto_ancho.h"
#include "plataforma/windows/textos/cabeceras_http.h"

namespace vorlane::plataforma {
namespace {

using windows::a_utf16;
using windows::a_utf8;

// A WinHTTP handle (session, connection or request), closed by its destructor.
class ManejadorHttp {
 public:
  ManejadorHttp() = default;
  explicit ManejadorHttp(HINTERNET h) : h_(h) {}
  ManejadorHttp(ManejadorHttp&& otro) noexcept : h_(std::exchange(otro.h_, nullptr)) {}
  ManejadorHttp& operator=(ManejadorHttp&& otro) noexcept {
    if (this != &otro) {
      if (h_ != nullptr) ::WinHttpCloseHandle(h_);
      h_ = std::exchange(otro.h_, nullptr);
    }
    return *this;
  }
  ~ManejadorHttp() {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

enum class Fase { conexion, lectura };

// The seam's failure descriptions for WinHTTP's error codes.
std::string describir(DWORD codigo, Fase fase) {
  switch (codigo) {
    case ERROR_WINHTTP_TIMEOUT:
      return fase == Fase::conexion ? "timeout: connect" : "timeout: read";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "too many redirects";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_OPERATION_CANCELLED:
    case ERROR_NOT_ENOUGH_MEMORY:
      return "io: " + texto_error(static_cast<int>(codigo));
    default:
      // Protocol errors (TLS, a malformed response): the client's own wording.
      return texto_error(static_cast<int>(codigo));
  }
}

std::string ultimo_fallo(Fase fase) { return describir(::GetLastError(), fase); }

class RespuestaWinHttp final : public RespuestaHttp {
 public:
  Resultado<void> iniciar(const PeticionHttp& p) {
    const std::wstring url = a_utf16(p.url);
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwHostNameLength = static_cast<DWORD>(-1);
    partes.dwUrlPathLength = static_cast<DWORD>(-1);
    partes.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &partes)) {
      return fallo(ultimo_fallo(Fase::conexion));
    }
    const std::wstring servidor(partes.lpszHostName, partes.dwHostNameLength);
    std::wstring recurso(partes.lpszUrlPath, partes.dwUrlPathLength);
    recurso.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (recurso.empty()) recurso = L"/";

    // The agent's user agent goes to the session. Where gzip is to be decoded, Accept-Encoding is left
    // to WinHTTP, which asks for gzip itself when it can decode it; asked for by hand where it cannot
    // (wine, systems before Windows 8.1), a gzip body would reach the caller undecoded. Every other
    // header, and the agent's "identity", is sent as given.
    std::wstring agente;
    std::wstring cabeceras;
    for (const auto& [nombre, valor] : p.cabeceras) {
      if (iguales_sin_mayusculas(nombre, "user-agent")) {
        agente = a_utf16(valor);
      } else if (!p.decodificar_gzip || !iguales_sin_mayusculas(nombre, "accept-encoding")) {
        cabeceras += a_utf16(nombre + ": " + valor + "\r\n");
      }
    }

    // The proxy comes from the agent (the environment), never from the system's own settings.
    const std::wstring proxy = a_utf16(p.proxy);
    std::wstring sin_proxy = a_utf16(p.sin_proxy);
    std::replace(sin_proxy.begin(), sin_proxy.end(), L',', L';');
    sesion_ = ManejadorHttp(::WinHttpOpen(
        agente.c_str(), proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
        proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
        proxy.empty() || sin_proxy.empty() ? WINHTTP_NO_PROXY_BYPASS : sin_proxy.c_str(), 0));
    if (!sesion_) return fallo(ultimo_fallo(Fase::conexion));

    // Connect limit as given; no limit on resolving and sending beyond it; the receive limit is the
    // stall limit, which applies to each wait for data.
    const int conexion = static_cast<int>(p.limite_conexion.count());
    const int estancamiento = static_cast<int>(p.limite_estancamiento.count());
    ::WinHttpSetTimeouts(sesion_.get(), 0, conexion, estancamiento, estancamiento);

    conexion_ = ManejadorHttp(::WinHttpConnect(sesion_.get(), servidor.c_str(), partes.nPort, 0));
    if (!conexion_) return fallo(ultimo_fallo(Fase::conexion));
    peticion_ = ManejadorHttp(::WinHttpOpenRequest(
        conexion_.get(), L"GET", recurso.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        partes.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!peticion_) return fallo(ultimo_fallo(Fase::conexion));

    // A redirect from https to http is not followed: the seam then fails on the redirect itself.
    DWORD politica = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(peticion_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &politica, sizeof politica);
    DWORD redirecciones = static_cast<DWORD>(std::max(0L, p.max_redirecciones));
    ::WinHttpSetOption(peticion_.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirecciones,
                       sizeof redirecciones);
    // gzip bodies are asked for and decoded (Windows 8.1 and later) only where the caller wants it;
    // otherwise the body comes as served.
    if (p.decodificar_gzip) {
      DWORD descompresion = WINHTTP_DECOMPRESSION_FLAG_GZIP;
      ::WinHttpSetOption(peticion_.get(), WINHTTP_OPTION_DECOMPRESSION, &descompresion, sizeof descompresion);
    }

    if (!::WinHttpSendRequest(peticion_.get(),
                              cabeceras.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : cabeceras.c_str(),
                              static_cast<DWORD>(cabeceras.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(peticion_.get(), nullptr)) {
      return fallo(ultimo_fallo(Fase::conexion));
    }

    DWORD estado = 0;
    DWORD largo = sizeof estado;
    if (!::WinHttpQueryHeaders(peticion_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &estado, &largo, WINHTTP_NO_HEADER_INDEX)) {
      return fallo(ultimo_fallo(Fase::conexion));
    }
    estado_ = static_cast<int>(estado);

    largo = 0;
    ::WinHttpQueryHeaders(peticion_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &largo, WINHTTP_NO_HEADER_INDEX);
    std::wstring crudas(largo / sizeof(wchar_t) + 1, L'\0');
    if (largo > 0 &&
        ::WinHttpQueryHeaders(peticion_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              crudas.data(), &largo, WINHTTP_NO_HEADER_INDEX)) {
      crudas.resize(largo / sizeof(wchar_t));
      cabeceras_ = windows::leer_cabeceras_http(a_utf8(crudas));
    }
    // A redirect that came back unfollowed is one the policy refused: it leaves https.
    if (estado_ == 301 || estado_ == 302 || estado_ == 303 || estado_ == 307 || estado_ == 308) {
      for (const auto& [nombre, valor] : cabeceras_) {
        if (!iguales_sin_mayusculas(nombre, "location")) continue;
        if (valor.size() < 8 || !iguales_sin_mayusculas(std::string_view(valor).substr(0, 8), "https://"))
          return fallo(kRedireccionSinHttps);
      }
    }
    return {};
  }

  int estado() const override { return estado_; }
  const CabecerasHttp& cabeceras() const override { return cabeceras_; }

  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    if (destino.empty()) return 0;
    DWORD leidos = 0;
    const auto pedir = static_cast<DWORD>(std::min<std::size_t>(destino.size(), 1u << 30));
    if (!::WinHttpReadData(peticion_.get(), destino.data(), pedir, &leidos)) {
      return fallo(ultimo_fallo(Fase::lectura));
    }
    return static_cast<std::size_t>(leidos);
  }

 private:
  // Destroyed in reverse order: request, then connection, then session.
  ManejadorHttp sesion_;
  ManejadorHttp conexion_;
  ManejadorHttp peticion_;
  int estado_ = 0;
  CabecerasHttp cabeceras_;
};

}  // namespace

Resultado<std::unique_ptr<RespuestaHttp>> enviar_get(const PeticionHttp& peticion) {
  // A file of trusted roots (SSL_CERT_FILE) is not used here: WinHTTP checks certificates against
  // the system's store, which is where Windows users add their own roots.
  auto respuesta = std::make_unique<RespuestaWinHttp>();
  if (auto r = respuesta->iniciar(peticion); !r) return fallo(r.error());
  return std::unique_ptr<RespuestaHttp>(std::move(respuesta));
}

}  // namespace vorlane::plataforma
