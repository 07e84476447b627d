#include "plataforma/discos/linux/textos/lsblk.h"

#include <algorithm>
#include <optional>

#include "nucleo/texto.h"

namespace vorlane {

namespace {

using nlohmann::json;

constexpr std::size_t kLargoMaximoNombre = 32;

// Where a mounted file system makes its disk the system's own. "[SWAP]" is how lsblk shows swap in use.
constexpr std::string_view kMontajesDelSistema[] = {"/",    "/boot", "/boot/efi", "/usr",
                                                    "/var", "/home", "[SWAP]"};

const json* campo(const json& objeto, const char* clave) {
  const auto it = objeto.find(clave);
  return it == objeto.end() ? nullptr : &*it;
}

bool es_texto(const json* valor, std::string_view texto) {
  return valor != nullptr && valor->is_string() && valor->get_ref<const std::string&>() == texto;
}

// lsblk 2.38 prints the removable flag as a boolean; older versions print "1" or "0".
bool es_extraible(const json* valor) {
  if (valor == nullptr) return false;
  if (valor->is_boolean()) return valor->get<bool>();
  if (valor->is_number_integer()) return valor->get<std::int64_t>() == 1;
  return es_texto(valor, "1");
}

// Sizes arrive as numbers, or as decimal text from older versions; anything else counts as 0.
std::uint64_t leer_tamano(const json* valor) {
  if (valor == nullptr) return 0;
  if (valor->is_number_unsigned()) return valor->get<std::uint64_t>();
  if (valor->is_string()) return leer_u64(valor->get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::string texto_del_campo(const json* valor) {
  return (valor != nullptr && valor->is_string()) ? valor->get<std::string>() : std::string();
}

// Collects the mount points of `nodo` and of everything nested under it, in lsblk's order. False
// when lsblk left any of them unknown (no "mountpoints", or a value of another shape): such a disk
// cannot be known to be free of the system.
bool reunir_montajes(const json& nodo, std::vector<std::string>& montajes) {
  if (!nodo.is_object()) return false;
  const json* puntos = campo(nodo, "mountpoints");
  if (puntos == nullptr) return false;
  if (puntos->is_array()) {
    for (const auto& punto : *puntos) {
      if (punto.is_string()) {
        montajes.push_back(punto.get<std::string>());
      } else if (!punto.is_null()) {
        return false;
      }
    }
  } else if (!puntos->is_null()) {
    return false;
  }
  const json* hijos = campo(nodo, "children");
  if (hijos == nullptr || hijos->is_null()) return true;
  if (!hijos->is_array()) return false;
  return std::ranges::all_of(*hijos, [&](const json& hijo) { return reunir_montajes(hijo, montajes); });
}

// The labels of `nodo` and of everything nested under it, in lsblk's order.
void reunir_etiquetas(const json& nodo, std::vector<std::string>& etiquetas) {
  if (!nodo.is_object()) return;
  if (const json* etiqueta = campo(nodo, "label"); etiqueta != nullptr && etiqueta->is_string()) {
    etiquetas.push_back(etiqueta->get<std::string>());
  }
  const json* hijos = campo(nodo, "children");
  if (hijos == nullptr || !hijos->is_array()) return;
  for (const auto& hijo : *hijos) reunir_etiquetas(hijo, etiquetas);
}

bool se_puede_ofrecer(const json& dispositivo, const HechosDeDiscos& hechos) {
  if (!es_texto(campo(dispositivo, "type"), "disk")) return false;
  const json* transporte = campo(dispositivo, "tran");
  // lsblk says "mmc" for SD cards and soldered eMMC alike, and either may say it is not removable.
  if (es_texto(transporte, "mmc")) {
    const json* nombre = campo(dispositivo, "name");
    return nombre != nullptr && nombre->is_string() &&
           hechos.tarjetas_sd.contains(nombre->get_ref<const std::string&>());
  }
  return es_texto(transporte, "usb") || es_extraible(campo(dispositivo, "rm"));
}

EntradaDisco entrada_de(const json& dispositivo, const HechosDeDiscos& hechos) {
  EntradaDisco entrada;
  if (const json* nombre = campo(dispositivo, "name");
      nombre != nullptr && nombre->is_string() &&
      nombre_disco_valido(nombre->get_ref<const std::string&>())) {
    entrada.id = nombre->get<std::string>();
  }
  entrada.modelo = texto_del_campo(campo(dispositivo, "model"));
  entrada.tamano = leer_tamano(campo(dispositivo, "size"));
  // Only offered disks get here: an MMC one is an SD card, and USB wins over the removable flag.
  const json* transporte = campo(dispositivo, "tran");
  if (es_texto(transporte, "mmc")) {
    entrada.tipo = kTipoTarjetaSd;
  } else if (es_texto(transporte, "usb")) {
    entrada.tipo = kTipoUsb;
  } else {
    entrada.tipo = kTipoExtraible;
  }
  reunir_etiquetas(dispositivo, entrada.etiquetas);
  std::vector<std::string> montajes;
  if (reunir_montajes(dispositivo, montajes)) {
    entrada.sistema = std::ranges::any_of(montajes, [](const std::string& m) {
      return std::ranges::find(kMontajesDelSistema, m) != std::end(kMontajesDelSistema);
    });
    if (entrada.id && hechos.del_sistema.contains(*entrada.id)) entrada.sistema = true;
    for (const auto& m : montajes) {
      if (!entrada.letras.empty()) entrada.letras += ' ';
      entrada.letras += m;
    }
  }
  return entrada;
}

}  // namespace

const std::vector<std::string>& argumentos_lsblk() {
  static const std::vector<std::string> argumentos = {"--json", "--bytes", "--tree", "--output",
                                                      "NAME,TYPE,TRAN,RM,SIZE,MODEL,MOUNTPOINTS,LABEL"};
  return argumentos;
}

bool nombre_disco_valido(std::string_view nombre) {
  return !nombre.empty() && nombre.size() <= kLargoMaximoNombre &&
         std::ranges::all_of(nombre, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

Resultado<std::vector<Disco>> leer_lsblk(std::string_view salida, const HechosDeDiscos& hechos) {
  auto respuesta = leer_respuesta_de_lista(salida);
  if (!respuesta) return fallo(respuesta.error());
  std::vector<EntradaDisco> entradas;
  const json* dispositivos = respuesta->is_object() ? campo(*respuesta, "blockdevices") : nullptr;
  if (dispositivos == nullptr || !dispositivos->is_array()) return discos_de_entradas(entradas);
  for (const auto& dispositivo : *dispositivos) {
    if (dispositivo.is_object() && se_puede_ofrecer(dispositivo, hechos)) {
      entradas.push_back(entrada_de(dispositivo, hechos));
    }
  }
  return discos_de_entradas(entradas);
}

}  // namespace vorlane
