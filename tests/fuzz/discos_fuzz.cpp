// The disk listings (lsblk's JSON on Linux, the PowerShell script's JSON on Windows): any output is
// read without crashing, and every disk offered obeys the rules that keep the system's own disks
// out: an acceptable id, a size, and a description in the tool's output that is a disk known to be
// free of the system.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "comprobar.h"
#include "plataforma/discos/discos.h"
#include "plataforma/discos/linux/textos/lsblk.h"
#include "plataforma/discos/windows/textos/disco_windows.h"
#include "plataforma/discos/windows/textos/lista_discos.h"

namespace {

using nlohmann::json;
using vorlane::Disco;
using vorlane::fuzz::exigir;

constexpr std::string_view kBlancos = " \t\r\n\v\f";
constexpr std::string_view kMontajesDelSistema[] = {"/",    "/boot", "/boot/efi", "/usr",
                                                    "/var", "/home", "[SWAP]"};

void comprobar_registro(const Disco& disco) {
  exigir(disco.tamano > 0, "un disco ofrecido tiene tamaño");
  exigir(!disco.nombre.empty() && kBlancos.find(disco.nombre.front()) == std::string_view::npos &&
             kBlancos.find(disco.nombre.back()) == std::string_view::npos,
         "el nombre está recortado");
  const std::string cabeza = "Disco " + disco.id;
  exigir(disco.detalle == cabeza || disco.detalle.starts_with(cabeza + " \u00B7 "),
         "el detalle nombra el disco");
  for (std::size_t i = 0; i < disco.etiquetas.size(); ++i) {
    const auto& etiqueta = disco.etiquetas[i];
    exigir(!etiqueta.empty() && kBlancos.find(etiqueta.front()) == std::string_view::npos &&
               kBlancos.find(etiqueta.back()) == std::string_view::npos,
           "las etiquetas están recortadas");
    exigir(std::find(disco.etiquetas.begin(), disco.etiquetas.begin() + static_cast<std::ptrdiff_t>(i),
                     etiqueta) == disco.etiquetas.begin() + static_cast<std::ptrdiff_t>(i),
           "cada etiqueta una vez");
  }
}

// Whether lsblk's node and everything under it are known to have no mount point of the system's:
// every node lists its mount points (array of texts and nulls, or null). Walked without recursion.
bool libre_del_sistema(const json& dispositivo) {
  std::vector<const json*> pendientes{&dispositivo};
  while (!pendientes.empty()) {
    const json* nodo = pendientes.back();
    pendientes.pop_back();
    if (!nodo->is_object()) return false;
    const auto puntos = nodo->find("mountpoints");
    if (puntos == nodo->end()) return false;
    if (puntos->is_array()) {
      for (const auto& punto : *puntos) {
        if (punto.is_null()) continue;
        if (!punto.is_string()) return false;
        for (const auto sistema : kMontajesDelSistema)
          if (punto.get_ref<const std::string&>() == sistema) return false;
      }
    } else if (!puntos->is_null()) {
      return false;
    }
    const auto hijos = nodo->find("children");
    if (hijos == nodo->end() || hijos->is_null()) continue;
    if (!hijos->is_array()) return false;
    for (const auto& hijo : *hijos) pendientes.push_back(&hijo);
  }
  return true;
}

std::uint64_t tamano_lsblk(const json& dispositivo) {
  const auto tamano = dispositivo.find("size");
  if (tamano == dispositivo.end()) return 0;
  if (tamano->is_number_unsigned()) return tamano->get<std::uint64_t>();
  if (tamano->is_string()) {
    const auto decimal =
        vorlane::fuzz::decimal_canonico(tamano->get_ref<const std::string&>(), vorlane::fuzz::kMaximoU64);
    return decimal ? std::stoull(*decimal) : 0;
  }
  return 0;
}

// Some top-level device of lsblk's answer may be offered as `disco`.
bool ofrecible_en_lsblk(const json& respuesta, const Disco& disco) {
  if (!respuesta.is_object() || !respuesta.contains("blockdevices") || !respuesta["blockdevices"].is_array())
    return false;
  for (const auto& d : respuesta["blockdevices"]) {
    if (!d.is_object() || d.value("name", json()) != disco.id || d.value("type", json()) != "disk") continue;
    // Without word from sysfs no MMC-attached disk is known to be an SD card rather than an eMMC.
    const bool mmc = d.value("tran", json()) == "mmc";
    const bool extraible = !mmc && (d.value("tran", json()) == "usb" || d.value("rm", json()) == true ||
                                    d.value("rm", json()) == 1 || d.value("rm", json()) == "1");
    if (extraible && libre_del_sistema(d) && tamano_lsblk(d) == disco.tamano) return true;
  }
  return false;
}

// Some element of the Windows script's answer may be offered as `disco`.
bool ofrecible_en_windows(const json& respuesta, const Disco& disco) {
  if (!respuesta.is_array()) return false;
  for (const auto& d : respuesta) {
    if (!d.is_object()) continue;
    const auto indice = d.find("indice");
    const auto tamano = d.find("tamano");
    const auto sistema = d.find("sistema");
    if (indice == d.end() || !indice->is_number_integer() || indice->dump() != disco.id) continue;
    if (tamano == d.end() || !tamano->is_number_integer() || tamano->dump() != std::to_string(disco.tamano))
      continue;
    if (sistema != d.end() && *sistema == false) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  const auto salida = vorlane::fuzz::como_texto(datos, tamano);

  const auto respuesta = vorlane::leer_respuesta_de_lista(salida);
  const auto inicio = salida.find_first_not_of(kBlancos);
  const auto recortada = inicio == std::string_view::npos
                             ? std::string_view()
                             : salida.substr(inicio, salida.find_last_not_of(kBlancos) + 1 - inicio);
  exigir(respuesta.has_value() == json::accept(recortada), "la respuesta se lee cuando es JSON");
  if (!respuesta) {
    exigir(respuesta.error().starts_with("No se pudo leer la lista de discos: "), "el error se explica");
  }

  const auto lsblk = vorlane::leer_lsblk(salida);
  exigir(lsblk.has_value() == respuesta.has_value(), "lsblk: se lee cuando es JSON");
  if (lsblk) {
    for (const auto& disco : *lsblk) {
      exigir(vorlane::nombre_disco_valido(disco.id), "lsblk: id aceptable");
      comprobar_registro(disco);
      exigir(ofrecible_en_lsblk(*respuesta, disco), "lsblk: solo discos extraíbles, libres del sistema");
    }
  }

  const auto windows = vorlane::plataforma::windows::leer_lista_discos(salida);
  exigir(windows.has_value() == respuesta.has_value(), "Windows: se lee cuando es JSON");
  if (windows) {
    for (const auto& disco : *windows) {
      exigir(vorlane::plataforma::windows::numero_disco(disco.id).has_value(), "Windows: id aceptable");
      comprobar_registro(disco);
      exigir(ofrecible_en_windows(*respuesta, disco), "Windows: solo discos libres del sistema");
    }
  }
  return 0;
}
