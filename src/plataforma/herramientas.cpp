/*
 * Runs a system tool to its end and returns either its decoded output or one sentence built from
 * the tail of what it printed.
 */
#include "plataforma/herramientas.h"

#include <deque>

#include "nucleo/texto.h"
#include "plataforma/proceso.h"

namespace vorlane {

namespace {

constexpr std::size_t kLineasDeDetalle = 4;

}  // namespace

std::string detalle_fallo(std::string_view errores, std::string_view salida) {
  std::string texto(recortar(utf8_con_reemplazo(errores)));
  if (texto.empty()) texto = recortar(utf8_con_reemplazo(salida));

  std::deque<std::string_view> ultimas;
  for (std::string_view linea : lineas(texto)) {
    // Output with CRLF line ends would otherwise leave carriage returns inside the joined
    // sentence.
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    ultimas.push_back(linea);
    // The oldest line goes once a fifth arrives: of six lines, 3 to 6 remain, in order.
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
  const auto programa = plataforma::ruta_herramienta_sistema(herramienta);
  if (!programa) return fallo("No se pudo ejecutar " + herramienta + ": " + programa.error());
  auto salida = plataforma::lanzar_y_esperar(*programa, argumentos);
  if (!salida) return fallo("No se pudo ejecutar " + herramienta + ": " + salida.error());
  // On exit code 0, whatever the tool wrote to standard error is dropped.
  if (salida->codigo == 0) return utf8_con_reemplazo(salida->salida);
  return fallo(herramienta + " falló: " + detalle_fallo(salida->errores, salida->salida));
}

}  // namespace vorlane
