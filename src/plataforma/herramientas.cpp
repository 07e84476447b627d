#include "plataforma/herramientas.h"

#include <atomic>
#include <deque>
#include <utility>

#include "nucleo/texto.h"
#include "plataforma/proceso.h"

namespace vorlane {

namespace {

constexpr std::size_t kLineasDeDetalle = 4;

using std::chrono::minutes;
using std::chrono::seconds;

// Each tool's deadline, fitting its job on a slow pendrive.
constexpr std::pair<std::string_view, std::chrono::milliseconds> kPlazos[] = {
    // Listings and small questions.
    {"lsblk", seconds(30)},
    {"losetup", seconds(30)},
    {"blockdev", minutes(2)},
    {"powershell.exe", minutes(2)},
    // Partitioning, formatting, mounting: each touches little of the disk.
    {"parted", minutes(5)},
    {"partx", minutes(2)},
    {"mkfs.fat", minutes(10)},
    {"mkfs.exfat", minutes(10)},
    {"diskpart.exe", minutes(10)},
    {"mount", minutes(5)},
    // Unmounting and flushing write out what is still cached, the split writes gigabytes.
    {"umount", minutes(30)},
    {"sync", minutes(60)},
    {"wimlib-imagex", minutes(90)},
    {"dism.exe", minutes(90)},
};
constexpr std::chrono::milliseconds kPlazoOtras = minutes(10);

std::atomic<std::chrono::milliseconds::rep> plazo_de_prueba{0};

}  // namespace

std::chrono::milliseconds plazo_de(std::string_view herramienta) {
  if (const auto prueba = plazo_de_prueba.load(); prueba > 0) return std::chrono::milliseconds(prueba);
  for (const auto& [nombre, plazo] : kPlazos)
    if (nombre == herramienta) return plazo;
  return kPlazoOtras;
}

void fijar_plazo_para_pruebas(std::chrono::milliseconds plazo) { plazo_de_prueba.store(plazo.count()); }

std::string texto_plazo(std::chrono::milliseconds plazo) {
  const auto segundos = std::chrono::ceil<seconds>(plazo).count();
  if (segundos >= 60 && segundos % 60 == 0) {
    const auto n = segundos / 60;
    return std::to_string(n) + (n == 1 ? " minuto" : " minutos");
  }
  return std::to_string(segundos) + (segundos == 1 ? " segundo" : " segundos");
}

std::string detalle_fallo(std::string_view errores, std::string_view salida) {
  std::string texto(recortar(utf8_con_reemplazo(errores)));
  if (texto.empty()) texto = recortar(utf8_con_reemplazo(salida));

  std::deque<std::string_view> ultimas;
  for (std::string_view linea : lineas(texto)) {
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    ultimas.push_back(linea);
    if (ultimas.size() > kLineasDeDetalle) ultimas.pop_front();
  }

  std::string detalle;
  for (std::size_t i = 0; i < ultimas.size(); ++i) {
    if (i > 0) detalle += ' ';
    detalle += ultimas[i];
  }
  return detalle;
}

Resultado<std::string> ejecutar(const std::string& herramienta, const std::vector<std::string>& argumentos) {
  return ejecutar(herramienta, argumentos, plazo_de(herramienta));
}

Resultado<std::string> ejecutar(const std::string& herramienta, const std::vector<std::string>& argumentos,
                                std::chrono::milliseconds plazo) {
  if (const auto prueba = plazo_de_prueba.load(); prueba > 0) plazo = std::chrono::milliseconds(prueba);
  const auto programa = plataforma::ruta_herramienta_sistema(herramienta);
  if (!programa) return fallo("No se pudo ejecutar " + herramienta + ": " + programa.error());
  auto salida = plataforma::lanzar_y_esperar(*programa, argumentos, plazo);
  if (!salida) return fallo("No se pudo ejecutar " + herramienta + ": " + salida.error());
  if (salida->vencido)
    return fallo(herramienta + " no respondió en " + texto_plazo(plazo) + ": se lo detuvo.");
  if (salida->codigo == 0) return utf8_con_reemplazo(salida->salida);
  return fallo(herramienta + " falló: " + detalle_fallo(salida->errores, salida->salida));
}

}  // namespace vorlane
