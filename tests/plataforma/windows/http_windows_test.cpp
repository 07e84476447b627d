// The WinHTTP client against a small HTTP server in this process (Winsock on 127.0.0.1). Wine's
// WinHTTP has no way to trust a test certificate authority, so HTTPS itself is not exercised here:
// these tests cover plain HTTP, where the request, redirects, decoding, headers and failures behave
// the same.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "entorno_windows.h"
#include "plataforma/http.h"

namespace vorlane::plataforma {
namespace {

using Respuestas = std::map<std::string, std::string>;  // path: whole response

// Answers each request with the canned response for its path; remembers the request heads.
class Servidor {
 public:
  explicit Servidor(std::map<std::string, std::string> respuestas) : respuestas_(std::move(respuestas)) {
    WSADATA datos;
    ::WSAStartup(MAKEWORD(2, 2), &datos);
    escucha_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(escucha_, reinterpret_cast<sockaddr*>(&direccion), sizeof direccion);
    int largo = sizeof direccion;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&direccion), &largo);
    puerto_ = ntohs(direccion.sin_port);
    ::listen(escucha_, 16);
    hilo_ = std::jthread([this] { atender(); });
  }
  ~Servidor() {
    ::closesocket(escucha_);
    hilo_.join();
    ::WSACleanup();
  }

  std::string url(const std::string& ruta) const {
    return "http://127.0.0.1:" + std::to_string(puerto_) + ruta;
  }
  std::string peticiones() {
    std::lock_guard bloqueo(mutex_);
    return peticiones_;
  }

 private:
  void atender() {
    for (;;) {
      const SOCKET cliente = ::accept(escucha_, nullptr, nullptr);
      if (cliente == INVALID_SOCKET) return;
      std::string cabeza;
      char bufer[4096];
      while (cabeza.find("\r\n\r\n") == std::string::npos) {
        const int n = ::recv(cliente, bufer, sizeof bufer, 0);
        if (n <= 0) break;
        cabeza.append(bufer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard bloqueo(mutex_);
        peticiones_ += cabeza;
      }
      const auto inicio = cabeza.find(' ') + 1;
      const std::string ruta = cabeza.substr(inicio, cabeza.find(' ', inicio) - inicio);
      const auto it = respuestas_.find(ruta);
      const std::string respuesta =
          it != respuestas_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      // One request per connection: the client must open a new one for the next request.
      std::string cerrada = respuesta;
      cerrada.insert(cerrada.find("\r\n") + 2, "Connection: close\r\n");
      ::send(cliente, cerrada.data(), static_cast<int>(cerrada.size()), 0);
      ::shutdown(cliente, SD_SEND);
      ::closesocket(cliente);
    }
  }

  std::map<std::string, std::string> respuestas_;
  SOCKET escucha_ = INVALID_SOCKET;
  unsigned short puerto_ = 0;
  std::mutex mutex_;
  std::string peticiones_;
  std::jthread hilo_;
};

std::string leer_cuerpo(RespuestaHttp& respuesta) {
  std::string cuerpo;
  std::byte pieza[7];  // small pieces: the body is pulled across several reads
  for (;;) {
    auto n = respuesta.leer(pieza);
    EXPECT_TRUE(n) << n.error();
    if (!n || *n == 0) return cuerpo;
    cuerpo.append(reinterpret_cast<const char*>(pieza), *n);
  }
}

PeticionHttp peticion(const std::string& url) {
  PeticionHttp p;
  p.url = url;
  p.cabeceras = {{"user-agent", "VorlaneUSB/1.0"},
                 {"accept", "*/*"},
                 {"accept-encoding", "gzip"},
                 {"Range", "bytes=1048576-"}};
  return p;
}

TEST(HttpEnWindows, EstadoCabecerasYCuerpoTrasRedirecciones) {
  Servidor servidor(Respuestas{
      {"/a", "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"},
      {"/b", "HTTP/1.1 301 Moved\r\nLocation: /imagen.iso\r\nContent-Length: 0\r\n\r\n"},
      {"/imagen.iso",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 21\r\nX-Prueba:  con blancos \r\n\r\n"
       "hola mundo en piezas!"},
  });
  auto respuesta = enviar_get(peticion(servidor.url("/a")));
  ASSERT_TRUE(respuesta) << respuesta.error();
  EXPECT_EQ((*respuesta)->estado(), 206);
  const auto& cabeceras = (*respuesta)->cabeceras();
  EXPECT_NE(std::find(cabeceras.begin(), cabeceras.end(),
                      std::pair<std::string, std::string>("X-Prueba", "con blancos")),
            cabeceras.end());
  EXPECT_EQ(leer_cuerpo(**respuesta), "hola mundo en piezas!");

  // The agent's headers reach the server, the user agent among them, on every hop.
  const std::string peticiones = servidor.peticiones();
  EXPECT_NE(peticiones.find("GET /imagen.iso HTTP/1.1"), std::string::npos);
  EXPECT_NE(peticiones.find("User-Agent: VorlaneUSB/1.0"), std::string::npos) << peticiones;
  EXPECT_NE(peticiones.find("Range: bytes=1048576-"), std::string::npos) << peticiones;
}

// Wine's WinHTTP does not decode gzip (WINHTTP_OPTION_DECOMPRESSION, Windows 8.1 and later); the
// test runs on Windows itself.
bool bajo_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(HttpEnWindows, GzipSoloSiSeDecodifica) {
  // The agent asks for gzip to be decoded; the client asks the server only when it can decode the answer.
  Servidor servidor(Respuestas{{"/catalogo", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}});
  auto decodificada = peticion(servidor.url("/catalogo"));
  decodificada.decodificar_gzip = true;
  auto respuesta = enviar_get(decodificada);
  ASSERT_TRUE(respuesta) << respuesta.error();
  EXPECT_EQ(leer_cuerpo(**respuesta), "{}");
  const bool pide_gzip = servidor.peticiones().find("gzip") != std::string::npos;
  EXPECT_EQ(pide_gzip, !bajo_wine()) << servidor.peticiones();
}

TEST(HttpEnWindows, CuerpoGzipDecodificado) {
  if (bajo_wine()) GTEST_SKIP() << "WinHTTP de wine no descomprime gzip";
  const std::string gzip =
      prueba::desde_hex("1f8b0800000000000203cbc8cf4954c82dcd4bc95748cecf2d28cacccd4cc90700647f2f3715000000");
  Servidor servidor(Respuestas{{"/catalogo", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                                 std::to_string(gzip.size()) + "\r\n\r\n" + gzip}});
  auto decodificada = peticion(servidor.url("/catalogo"));
  decodificada.decodificar_gzip = true;
  auto respuesta = enviar_get(decodificada);
  ASSERT_TRUE(respuesta) << respuesta.error();
  EXPECT_EQ(leer_cuerpo(**respuesta), "hola mundo comprimido");
}

TEST(HttpEnWindows, EstadoDeErrorNoEsFalloDelCliente) {
  Servidor servidor(Respuestas{});
  auto respuesta = enviar_get(peticion(servidor.url("/no-esta")));
  ASSERT_TRUE(respuesta) << respuesta.error();
  EXPECT_EQ((*respuesta)->estado(), 404);
}

TEST(HttpEnWindows, DemasiadasRedirecciones) {
  Servidor servidor(
      Respuestas{{"/bucle", "HTTP/1.1 302 Found\r\nLocation: /bucle\r\nContent-Length: 0\r\n\r\n"}});
  auto p = peticion(servidor.url("/bucle"));
  p.max_redirecciones = 3;
  auto respuesta = enviar_get(p);
  ASSERT_FALSE(respuesta);
  EXPECT_EQ(respuesta.error(), "too many redirects");
}

TEST(HttpEnWindows, SinServidorEsFalloDeConexion) {
  std::string url;
  {
    Servidor servidor(Respuestas{});
    url = servidor.url("/x");
  }
  auto respuesta = enviar_get(peticion(url));
  ASSERT_FALSE(respuesta);
  EXPECT_TRUE(respuesta.error().starts_with("io: ")) << respuesta.error();
  EXPECT_TRUE(respuesta.error().ends_with(")")) << respuesta.error();
}

}  // namespace
}  // namespace vorlane::plataforma
