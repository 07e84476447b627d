#pragma once
// The helper's job order, read once from its command line and checked whole before anything is opened.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/llamante.h"
#include "servicios/agente.h"
#include "servicios/pedido.h"

namespace vorlane {

struct Encargo {
  Pedido pedido;  // the mode, the image, the pendrives in the order given, the digest
  std::string progreso;
  // The window's network settings, which the helper does not inherit: its proxy, its hosts reached
  // directly and its file of trusted roots.
  std::optional<std::string> proxy = {};
  std::optional<std::string> sin_proxy = {};
  std::optional<std::string> certificados = {};
  // The window's language for the system's error texts (--idioma), which the elevation clears too.
  std::optional<std::string> idioma = {};
  bool operator==(const Encargo&) const = default;
};

// Why the command line was refused. With `progreso`, the refusal goes into that progress file as the
// run's final record (exit code 1); without, it is the line on standard error (exit code 2).
struct FalloEncargo {
  std::string texto;
  std::optional<std::string> progreso = {};
  bool operator==(const FalloEncargo&) const = default;
};

// Reads the job order from the helper's arguments: each flag's value is the argument right after its
// first occurrence. Fails with "falta {flag}" naming the first of --modo, --origen, --disco and
// --progreso that is missing or last; mode `formatear` reads no image, so its --origen may be missing
// (`origen` is then empty). --disco may come several times, one pendrive each: "--disco repetido: {id}"
// for an id given twice, "formatear admite un solo --disco" in that mode, and "falta --disco" for a
// later --disco that is the last argument. --identidad-disco (texto_identidad) may follow, once per
// pendrive: the disk the person confirmed, which the helper holds the disk to; "--identidad-disco
// inválido" for any other text or a pendrive not given with --disco. A missing --sha256 leaves `sha256`
// empty. --proxy,
// --sin-proxy and --certificados are optional and checked: "{flag} inválido" for a proxy address
// other than http, https, socks5 or socks5h (proxy_para_ayudante), a host list with other characters
// (sin_proxy_para_ayudante) or a certificate path that is not absolute. --idioma is optional too:
// "--idioma inválido" for anything but a locale name (idioma_para_ayudante). A mode other than
// `copia`, `windows` and `formatear` is refused last, once the progress file is known, with
// "modo desconocido: {modo}" for that file.
std::expected<Encargo, FalloEncargo> leer_encargo(const std::vector<std::string>& argumentos);

// The agent for the job's downloads: with none of the network flags, the agent of the helper's own
// environment; with any, exactly the settings given, the roots read from the named regular file (never
// through a link, at most 16 MiB) or "--certificados: {system's error text}".
// With a caller (plataforma::llamante_elevado) the file is opened with the caller's rights.
Resultado<Agente> agente_del_encargo(const Encargo& encargo,
                                     const std::optional<plataforma::Llamante>& llamante = std::nullopt);

}  // namespace vorlane
