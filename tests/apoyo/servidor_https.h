#pragma once
// The local HTTPS test server (servidor_https.py) as a child process, killed when this object ends.
// Each server has its own temporary folder with the files it serves, its certificates and its log.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apoyo/arrancar_servicio.h"
#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "servicios/agente.h"

namespace vorlane::prueba {

class ServidorHttps {
 public:
  ServidorHttps() {
    std::filesystem::create_directories(archivos());
    std::vector<std::string> args = {
        "python3",          std::string(VORLANE_FUENTES) + "/tests/apoyo/servidor_https.py",
        "--carpeta",        archivos().string(),
        "--certificados",   (carpeta_ / "cert").string(),
        "--registro",       registro().string(),
        "--proxy-registro", registro_proxy().string()};
    auto servicio = arrancar_servicio("python3", std::move(args), 3);
    pid_ = servicio.pid;
    const std::string &puerto = servicio.lineas[0], &proxy = servicio.lineas[1], &plano = servicio.lineas[2];
    if (!puerto.starts_with("PUERTO ") || !proxy.starts_with("PROXY ") || !plano.starts_with("HTTP "))
      throw std::runtime_error("el servidor de prueba no arrancó: " + puerto);
    puerto_ = std::stoi(puerto.substr(7));
    puerto_proxy_ = std::stoi(proxy.substr(6));
    puerto_http_ = std::stoi(plano.substr(5));
  }

  ~ServidorHttps() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  ServidorHttps(const ServidorHttps&) = delete;
  ServidorHttps& operator=(const ServidorHttps&) = delete;

  int puerto() const { return puerto_; }
  std::string url(const std::string& ruta) const {
    return "https://127.0.0.1:" + std::to_string(puerto_) + ruta;
  }
  // The same routes over plain HTTP, the target of /a-http/ redirects.
  std::string url_http(const std::string& ruta) const {
    return "http://127.0.0.1:" + std::to_string(puerto_http_) + ruta;
  }
  std::filesystem::path archivos() const { return carpeta_ / "archivos"; }
  std::filesystem::path ca() const { return carpeta_ / "cert" / "ca.pem"; }
  std::filesystem::path registro() const { return carpeta_ / "registro.jsonl"; }
  // The tunnelling proxy beside the server, and the targets of the tunnels it opened.
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(puerto_proxy_); }
  std::filesystem::path registro_proxy() const { return carpeta_ / "proxy.log"; }

  void poner(const std::string& nombre, const std::string& contenido) const {
    escribir_archivo(archivos() / nombre, contenido);
  }

  // Requests seen so far, in arrival order.
  std::vector<nlohmann::json> peticiones() const {
    std::vector<nlohmann::json> todas;
    std::ifstream f(registro());
    for (std::string l; std::getline(f, l);) todas.push_back(nlohmann::json::parse(l));
    return todas;
  }

  // The value of a request header (names compared without regard to case), if sent.
  static std::optional<std::string> cabecera(const nlohmann::json& peticion, const std::string& nombre) {
    for (const auto& par : peticion["cabeceras"])
      if (iguales_sin_mayusculas(par[0].get<std::string>(), nombre)) return par[1].get<std::string>();
    return std::nullopt;
  }

  // An agent that trusts this server's authority and ignores the caller's proxy settings.
  Agente agente(std::chrono::milliseconds estancamiento = std::chrono::seconds(60)) const {
    std::string ca_ = ca().string();
    Agente a([ca_](const char* v) -> std::optional<std::string> {
      if (std::string(v) == "SSL_CERT_FILE") return ca_;
      return std::nullopt;
    });
    a.limite_estancamiento = estancamiento;
    return a;
  }

 private:
  CarpetaTemporal carpeta_;
  pid_t pid_ = -1;
  int puerto_ = 0;
  int puerto_proxy_ = 0;
  int puerto_http_ = 0;
};

// A fixture whose tests share one server, started before the suite's first test and stopped after
// its last.
class ConServidorHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servidor_ = new ServidorHttps(); }
  static void TearDownTestSuite() {
    delete servidor_;
    servidor_ = nullptr;
  }
  static const ServidorHttps& srv() { return *servidor_; }

 private:
  static inline ServidorHttps* servidor_ = nullptr;
};

}  // namespace vorlane::prueba
