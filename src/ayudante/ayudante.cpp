#include "ayudante/ayudante.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "ayudante/encargo.h"
#include "ayudante/trabajo.h"
#include "nucleo/cancelacion.h"
#include "plataforma/cancelacion.h"
#include "plataforma/sistema.h"
#include "servicios/progreso.h"

namespace vorlane {

namespace {

void linea_de_error(const std::string& texto) { std::fprintf(stderr, "%s\n", texto.c_str()); }

// An order refused before anything was looked at: its reason as the final record of the progress file
// it names (exit code 1), or on standard error when it names none or that file cannot be opened (2).
int rechazar(const FalloEncargo& rechazo) {
  if (!rechazo.progreso) {
    linea_de_error(rechazo.texto);
    return 2;
  }
  auto progreso = ArchivoProgreso::abrir(plataforma::ruta_de_texto(*rechazo.progreso));
  if (!progreso) {
    linea_de_error("progreso: " + progreso.error());
    return 2;
  }
  progreso->aviso(kEtapaError, rechazo.texto);
  progreso->cerrar();
  return 1;
}

}  // namespace

int ejecutar_ayudante(const std::vector<std::string>& argumentos) {
  auto leido = leer_encargo(argumentos);
  if (!leido) return rechazar(leido.error());
  const Encargo& encargo = *leido;
  if (encargo.idioma) plataforma::usar_idioma(*encargo.idioma);
  auto agente = agente_del_encargo(encargo);
  if (!agente) {
    linea_de_error(agente.error());
    return 2;
  }
  const auto ruta_progreso = plataforma::ruta_de_texto(encargo.progreso);
  auto progreso = ArchivoProgreso::abrir(ruta_progreso);
  if (!progreso) {
    linea_de_error("progreso: " + progreso.error());
    return 2;
  }
  // From here every outcome ends with one final record, the last line the helper writes.

  // The window asks to stop through a file beside the progress file; a window that is gone, as after
  // it was closed, asks the same, so no helper goes on writing unseen.
  plataforma::vigilar_ventana(pid_de_progreso(ruta_progreso));
  const plataforma::PedidoCancelacion pedido(ruta_progreso);
  const Cancelacion cancelacion = [&pedido] { return plataforma::ventana_perdida() || pedido.pedido(); };

  const int codigo = ejecutar_trabajo(encargo, *agente, *progreso, cancelacion);
  progreso->cerrar();
  return codigo;
}

}  // namespace vorlane
