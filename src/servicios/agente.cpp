/*
 * Builds the program's HTTP GET requests and turns their replies into values or failures. An
 * Agente fixes its proxy and certificate settings when it is constructed, and obtener copies them
 * into a new request each time. The Respuesta it returns has its body still unread, and
 * leer_cuerpo drains that body through leer, so the text can be taken only once. The free
 * functions check strings that come from outside: proxy settings, host lists and length headers.
 */
#include "servicios/agente.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "nucleo/texto.h"
#include "nucleo/version.h"

namespace vorlane {

namespace {
constexpr std::size_t kPiezaTexto = std::size_t{64} * 1024;
}

std::optional<std::string_view> Respuesta::cabecera(std::string_view nombre) const {
  for (const auto& [n, v] : r_->cabeceras())
    if (iguales_sin_mayusculas(n, nombre)) return std::string_view(v);
  return std::nullopt;
}

Resultado<std::string> Respuesta::leer_cuerpo(std::uint64_t limite) {
  std::string cuerpo;
  std::array<std::byte, kPiezaTexto> pieza;
  while (true) {
    auto n = leer(pieza);
    if (!n) return fallo(n.error());
    if (*n == 0) break;
    // Tested before appending, so cuerpo never grows past limite. With a limit of 10 and 8 bytes
    // held, a piece of 2 is accepted and a piece of 3 fails.
    if (cuerpo.size() + *n > limite)
      return fallo("the response body is larger than request limit: " + std::to_string(limite));
    cuerpo.append(reinterpret_cast<const char*>(pieza.data()), *n);
  }
  if (utf8_valido(cuerpo)) return cuerpo;
  auto tipo = recortar(cabecera("content-type").value_or(""));
  // Only the first five characters are compared, so parameters such as a charset after the subtype
  // do not matter. A missing header gives an empty string and fails the length test.
  if (tipo.size() >= 5 && iguales_sin_mayusculas(tipo.substr(0, 5), "text/"))
    return utf8_con_reemplazo(cuerpo);
  return fallo("the response body is not valid UTF-8");
}

bool proxy_utilizable(std::string_view valor) {
  if (valor.empty()) return false;
  // Read as unsigned so that bytes from 0x80 up are not taken for negative values, which would
  // count as control characters where char is signed.
  for (unsigned char c : valor)
    if (c <= 0x20 || c == 0x7f) return false;
  std::string_view resto = valor;
  if (auto p = valor.find("://"); p != std::string_view::npos) {
    std::string_view esquema = valor.substr(0, p);
    bool conocido = false;
    for (std::string_view e : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
      conocido = conocido || iguales_sin_mayusculas(esquema, e);
    if (!conocido) return false;
    resto = valor.substr(p + 3);
  }
  resto = resto.substr(0, resto.find('/'));
  if (auto arroba = resto.rfind('@'); arroba != std::string_view::npos) resto.remove_prefix(arroba + 1);
  return !resto.empty() && resto.front() != ':';
}

AjustesProxy proxy_del_entorno(const LeerEntorno& entorno) {
  AjustesProxy ajustes;
  // Both spellings contribute: "a" in one and "b" in the other give "a,b". Blank values are
  // skipped so that they leave no stray comma.
  for (const char* nombre : {"NO_PROXY", "no_proxy"}) {
    auto lista = entorno(nombre);
    if (!lista || recortar(*lista).empty()) continue;
    if (!ajustes.sin_proxy.empty()) ajustes.sin_proxy += ",";
    ajustes.sin_proxy += recortar(*lista);
  }
  for (const char* nombre :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto valor = entorno(nombre);
    // An unusable value does not end the search; the next name is tried.
    if (valor && proxy_utilizable(recortar(*valor))) {
      ajustes.proxy = recortar(*valor);
      break;
    }
  }
  return ajustes;
}

bool proxy_para_ayudante(std::string_view valor) {
  constexpr std::size_t kLargoMaximo = 2048;
  if (valor.size() > kLargoMaximo || !proxy_utilizable(valor)) return false;
  const auto p = valor.find("://");
  // proxy_utilizable accepts "host:8080" without a scheme, but here the scheme must be written
  // out.
  if (p == std::string_view::npos) return false;
  const auto esquema = valor.substr(0, p);
  return std::ranges::any_of(std::initializer_list<std::string_view>{"http", "https", "socks5", "socks5h"},
                             [&](std::string_view e) { return iguales_sin_mayusculas(esquema, e); });
}

bool sin_proxy_para_ayudante(std::string_view valor) {
  constexpr std::size_t kLargoMaximo = 4096;
  if (valor.empty() || valor.size() > kLargoMaximo) return false;
  return std::ranges::all_of(valor, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".-_:[]/*, ").find(c) != std::string_view::npos;
  });
}

std::optional<std::string> variable_entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  // A variable set to nothing yields an empty string, which callers can tell from an unset one.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Agente::Agente(const LeerEntorno& entorno) : proxy_(proxy_del_entorno(entorno)) {
  // Like OpenSSL's own default lookup: a bundle named by SSL_CERT_FILE replaces the system's, so that
  // users behind an inspecting proxy (and the tests) can trust their own root.
  if (auto archivo = entorno("SSL_CERT_FILE"); archivo && !archivo->empty()) certificados_ = *archivo;
}

Agente::Agente(AjustesProxy proxy, std::string certificados_pem)
    : proxy_(std::move(proxy)), certificados_pem_(std::move(certificados_pem)) {}

Resultado<Respuesta> Agente::obtener(const std::string& url, const plataforma::CabecerasHttp& extra,
                                     std::initializer_list<int> admitidos) const {
  plataforma::PeticionHttp peticion;
  peticion.url = url;
  peticion.cabeceras = {
      {"user-agent", "VorlaneUSB/" VORLANE_VERSION_CORTA}, {"accept", "*/*"}, {"accept-encoding", "gzip"}};
  peticion.cabeceras.insert(peticion.cabeceras.end(), extra.begin(), extra.end());
  peticion.limite_conexion = limite_conexion;
  peticion.max_redirecciones = 10;
  peticion.proxy = proxy_.proxy;
  peticion.sin_proxy = proxy_.sin_proxy;
  peticion.certificados = certificados_;
  peticion.certificados_pem = certificados_pem_;
  peticion.limite_estancamiento = limite_estancamiento;
  auto r = plataforma::enviar_get(peticion);
  if (!r) return fallo(r.error());
  Respuesta respuesta(std::move(*r));
  // Other statuses, such as 304, are returned as responses without being listed in admitidos.
  if (respuesta.estado() >= 400 && respuesta.estado() <= 599 &&
      std::ranges::find(admitidos, respuesta.estado()) == admitidos.end())
    return fallo("http status: " + std::to_string(respuesta.estado()));
  return respuesta;
}

Agente crear_agente() { return Agente(); }

std::optional<std::uint64_t> leer_content_length(std::string_view valor) {
  for (unsigned char c : valor)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  return leer_u64(valor);
}

}  // namespace vorlane
