#pragma once
// The writer helper: one job on one pendrive or more, reported through the progress file.
#include <optional>
#include <string>
#include <vector>

#include "nucleo/resultado.h"
#include "servicios/agente.h"

namespace vorlane {

// The job order read from the helper's command line, texts exactly as given.
struct Encargo {
  std::string modo;
  std::string origen;
  std::string disco;
  std::string progreso;
  std::optional<std::string> sha256;
  // The window's network settings, which the helper does not inherit: its proxy, its hosts reached
  // directly and its file of trusted roots.
  std::optional<std::string> proxy = {};
  std::optional<std::string> sin_proxy = {};
  std::optional<std::string> certificados = {};
  // The window's language for the system's error texts (--idioma), which the elevation clears too.
  std::optional<std::string> idioma = {};
  // Every pendrive, in the order given, when --disco came more than once; empty with one (`disco`).
  std::vector<std::string> discos = {};
  bool operator==(const Encargo&) const = default;

  // The pendrives of the job, in order: `discos`, or `disco` alone.
  std::vector<std::string> pendrives() const { return discos.empty() ? std::vector{disco} : discos; }
};

// Reads the job order from the helper's arguments: each flag's value is the argument right after its
// first occurrence. Fails with "falta {flag}" naming the first of --modo, --origen, --disco and
// --progreso that is missing or last; mode `formatear` reads no image, so its --origen may be missing
// (`origen` is then empty). --disco may come several times, one pendrive each: "--disco repetido: {id}"
// for an id given twice, "formatear admite un solo --disco" in that mode, and "falta --disco" for a
// later --disco that is the last argument. A missing --sha256 leaves `sha256` empty. --proxy,
// --sin-proxy and --certificados are optional and checked: "{flag} inválido" for a proxy address
// other than http, https, socks5 or socks5h (proxy_para_ayudante), a host list with other characters
// (sin_proxy_para_ayudante) or a certificate path that is not absolute. --idioma is optional too:
// "--idioma inválido" for anything but a locale name (idioma_para_ayudante).
Resultado<Encargo> leer_encargo(const std::vector<std::string>& argumentos);

// The agent for the job's downloads: with none of the network flags, the agent of the helper's own
// environment; with any, exactly the settings given, the roots read from the named regular file (never
// through a link, at most 16 MiB) or "--certificados: {system's error text}".
Resultado<Agente> agente_del_encargo(const Encargo& encargo);

// Runs the helper on the arguments that follow "--ayudante"; returns the exit code 0, 1 or 2.
int ejecutar_ayudante(const std::vector<std::string>& argumentos);

}  // namespace vorlane
