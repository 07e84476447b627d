#include "ayudante/encargo.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "nucleo/rol.h"
#include "plataforma/archivo.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {
// The value after the first argument equal to `bandera`; nothing when there is none or it is last.
std::optional<std::string> valor_de(const std::vector<std::string>& argumentos, const std::string& bandera) {
  const auto it = std::find(argumentos.begin(), argumentos.end(), bandera);
  if (it == argumentos.end() || it + 1 == argumentos.end()) return std::nullopt;
  return *(it + 1);
}

// The value after every argument equal to --disco, in order; nothing when one of them is last.
std::optional<std::vector<std::string>> valores_de_disco(const std::vector<std::string>& argumentos) {
  std::vector<std::string> valores;
  for (auto it = argumentos.begin(); it != argumentos.end(); ++it) {
    if (*it != "--disco") continue;
    if (it + 1 == argumentos.end()) return std::nullopt;
    valores.push_back(*++it);
  }
  return valores;
}

// The identity after every --identidad-disco, given to the pendrive it names. False when one is not in
// the form of texto_identidad, names no --disco, names one twice or is the last argument.
bool leer_identidades(const std::vector<std::string>& argumentos, std::vector<PendrivePedido>& pendrives) {
  for (auto it = argumentos.begin(); it != argumentos.end(); ++it) {
    if (*it != "--identidad-disco") continue;
    if (it + 1 == argumentos.end()) return false;
    auto leida = leer_identidad(*++it);
    if (!leida) return false;
    const auto pendrive = std::ranges::find(pendrives, leida->id, &PendrivePedido::id);
    if (pendrive == pendrives.end() || pendrive->identidad) return false;
    pendrive->identidad = std::move(leida->identidad);
  }
  return true;
}

std::unexpected<FalloEncargo> rechazo(std::string texto) {
  return std::unexpected(FalloEncargo{std::move(texto)});
}
}  // namespace

std::expected<Encargo, FalloEncargo> leer_encargo(const std::vector<std::string>& argumentos) {
  Encargo encargo;
  std::string modo;
  std::string disco;
  const std::pair<const char*, std::string*> obligatorias[] = {
      {"--modo", &modo},
      {"--origen", &encargo.pedido.origen},
      {"--disco", &disco},
      {"--progreso", &encargo.progreso},
  };
  for (const auto& [bandera, destino] : obligatorias) {
    auto valor = valor_de(argumentos, bandera);
    // Only giving the pendrive back has no image: its --origen may be left out.
    if (!valor && destino == &encargo.pedido.origen && leer_modo(modo) == Modo::formatear) continue;
    if (!valor) return rechazo(std::string("falta ") + bandera);
    *destino = std::move(*valor);
  }
  auto discos = valores_de_disco(argumentos);
  if (!discos) return rechazo("falta --disco");
  const auto modo_leido = leer_modo(modo);
  switch (const auto reparo = revisar_pendrives(modo_leido.value_or(Modo::copia), *discos); reparo.reparo) {
    case ReparoPendrives::repetido:
      return rechazo("--disco repetido: " + reparo.id);
    case ReparoPendrives::formatear_varios:
      return rechazo("formatear admite un solo --disco");
    case ReparoPendrives::ninguno:
      break;
  }
  for (auto& id : *discos) encargo.pedido.pendrives.push_back({std::move(id)});
  if (!leer_identidades(argumentos, encargo.pedido.pendrives)) return rechazo("--identidad-disco inválido");
  encargo.pedido.sha256 = valor_de(argumentos, "--sha256");
  encargo.proxy = valor_de(argumentos, "--proxy");
  if (encargo.proxy && !proxy_para_ayudante(*encargo.proxy)) return rechazo("--proxy inválido");
  encargo.sin_proxy = valor_de(argumentos, "--sin-proxy");
  if (encargo.sin_proxy && !sin_proxy_para_ayudante(*encargo.sin_proxy))
    return rechazo("--sin-proxy inválido");
  encargo.certificados = valor_de(argumentos, "--certificados");
  if (encargo.certificados && !plataforma::ruta_de_texto(*encargo.certificados).is_absolute())
    return rechazo("--certificados inválido");
  encargo.idioma = valor_de(argumentos, "--idioma");
  if (encargo.idioma && !idioma_para_ayudante(*encargo.idioma)) return rechazo("--idioma inválido");
  // Refused before any file is looked at, in the progress file the window reads.
  if (!modo_leido) return std::unexpected(FalloEncargo{"modo desconocido: " + modo, encargo.progreso});
  encargo.pedido.modo = *modo_leido;
  return encargo;
}

Resultado<Agente> agente_del_encargo(const Encargo& encargo,
                                     const std::optional<plataforma::Llamante>& llamante) {
  if (!encargo.proxy && !encargo.sin_proxy && !encargo.certificados) return crear_agente();
  std::string pem;
  if (encargo.certificados) {
    constexpr std::size_t kMaximo = std::size_t{16} * 1024 * 1024;
    auto archivo = plataforma::abrir_como(llamante, [&] {
      return plataforma::Archivo::abrir_lectura_sin_enlaces(plataforma::ruta_de_texto(*encargo.certificados));
    });
    if (!archivo) return fallo("--certificados: " + archivo.error());
    std::array<std::byte, 65536> pieza;
    while (true) {
      auto n = archivo->leer(pieza);
      if (!n) return fallo("--certificados: " + n.error());
      if (*n == 0) break;
      if (pem.size() + *n > kMaximo) return fallo("--certificados: más de 16 MiB");
      pem.append(reinterpret_cast<const char*>(pieza.data()), *n);
    }
    if (pem.empty()) return fallo("--certificados inválido");
  }
  return Agente(AjustesProxy{encargo.proxy.value_or(""), encargo.sin_proxy.value_or("")}, std::move(pem));
}

}  // namespace vorlane
