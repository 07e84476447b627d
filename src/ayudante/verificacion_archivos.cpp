#include "ayudante/verificacion_archivos.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>

#include "ayudante/bufer_alineado.h"
#include "nucleo/texto.h"
#include "plataforma/archivo.h"
#include "plataforma/sha256.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLectura = std::size_t{4} << 20;

// A relative path as the user sees it in a message, written the Windows way.
std::string nombre_de(const fs::path& relativa) {
  std::string texto = utf8_con_reemplazo(plataforma::texto_de_ruta(relativa));
  std::ranges::replace(texto, '/', '\\');
  return texto;
}

std::string no_guardo(const fs::path& relativa, const std::string& que) {
  return "El pendrive no guardó bien los archivos: al leerlos de nuevo, " + nombre_de(relativa) + " " + que +
         ". Prueba con otro pendrive.";
}

// The bytes and SHA-256 of what is left to read of `archivo`; each block read is counted in `hecho`.
struct Lectura {
  std::uint64_t bytes = 0;
  std::string sha256;
};
Resultado<Lectura> leer_entero(plataforma::Archivo& archivo, std::span<std::byte> bufer,
                               const std::function<bool(std::size_t)>& por_bloque) {
  plataforma::Sha256 sha;
  Lectura lectura;
  for (;;) {
    auto leidos = archivo.leer(bufer);
    if (!leidos) return fallo(leidos.error());
    if (*leidos == 0) break;
    sha.actualizar(bufer.first(*leidos));
    lectura.bytes += *leidos;
    if (!por_bloque(*leidos)) return lectura;
  }
  lectura.sha256 = sha.terminar();
  return lectura;
}

}  // namespace

Resultado<ArchivoEsperado> describir_archivo(const fs::path& raiz, const fs::path& relativa) {
  const fs::path ruta = raiz / relativa;
  const auto en_mensaje = [&](const std::string& error) {
    return fallo(utf8_con_reemplazo(plataforma::texto_de_ruta(ruta)) + ": " + error);
  };
  auto archivo = plataforma::Archivo::abrir_lectura_sin_enlaces(ruta);
  if (!archivo) return en_mensaje(archivo.error());
  auto memoria = BuferAlineado::reservar(kLectura);
  if (!memoria) return en_mensaje(memoria.error());
  auto lectura = leer_entero(*archivo, memoria->bytes(), [](std::size_t) { return true; });
  if (!lectura) return en_mensaje(lectura.error());
  return ArchivoEsperado{relativa, lectura->bytes, lectura->sha256};
}

Resultado<void> verificar_archivos(const fs::path& raiz, const std::vector<ArchivoEsperado>& esperados,
                                   ArchivoProgreso& progreso, const Cancelacion& cancelacion) {
  std::uint64_t total = 0;
  for (const auto& esperado : esperados) total += esperado.tamano.value_or(0);
  auto memoria = BuferAlineado::reservar(kLectura);
  if (!memoria) return fallo("No se pudo leer el pendrive para comprobarlo: " + memoria.error());
  const std::span<std::byte> bufer = memoria->bytes();
  // The volume's root is opened once; every entry is reached from it, name by name.
  auto carpeta = plataforma::Archivo::abrir_carpeta(raiz);
  if (!carpeta) return fallo("No se pudo leer el pendrive para comprobarlo: " + carpeta.error());

  // The stage shows at once, before the first file has been read.
  if (total > 0) progreso.escribir(registro_avance(kEtapaVerificando, 0, total));
  std::uint64_t hecho = 0;
  bool parar = false;
  const auto por_bloque = [&](std::size_t leidos) {
    hecho += leidos;
    // The full count is for the end of a pass that found everything right (the page says so), never
    // for a file still being compared.
    if (total > 0) progreso.avance(kEtapaVerificando, std::min(hecho, total - 1), total);
    parar = cancelada(cancelacion);
    return !parar;
  };
  for (const auto& esperado : esperados) {
    if (cancelada(cancelacion)) return fallo(std::string(kGrabacionCancelada));
    const bool es_carpeta = !esperado.tamano.has_value();
    auto abierto = plataforma::Archivo::abrir_debajo(*carpeta, esperado.relativa, es_carpeta);
    if (!abierto) return fallo(no_guardo(esperado.relativa, "no se pudo abrir (" + abierto.error() + ")"));
    if (es_carpeta) continue;
    const std::uint64_t antes = hecho;
    auto lectura = leer_entero(*abierto, bufer, por_bloque);
    if (parar) return fallo(std::string(kGrabacionCancelada));
    if (!lectura) {
      return fallo("No se pudo leer el pendrive para comprobarlo: " + nombre_de(esperado.relativa) + ": " +
                   lectura.error());
    }
    if (lectura->bytes < *esperado.tamano) return fallo(no_guardo(esperado.relativa, "está incompleto"));
    if (lectura->bytes != *esperado.tamano || lectura->sha256 != esperado.sha256)
      return fallo(no_guardo(esperado.relativa, "no coincide"));
    // The count moves by what each file should hold, so that it ends at the total.
    hecho = antes + *esperado.tamano;
  }
  if (total > 0) progreso.avance(kEtapaVerificando, total, total);
  return {};
}

}  // namespace vorlane
