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
}  // namespace

int ejecutar_ayudante(const std::vector<std::string>& argumentos) {
  auto encargo = leer_encargo(argumentos);
  // A refusal with no progress file to put it in goes to standard error.
  if (!encargo && !encargo.error().progreso) {
    linea_de_error(encargo.error().texto);
    return 2;
  }
  std::optional<Agente> agente;
  if (encargo) {
    if (encargo->idioma) plataforma::usar_idioma(*encargo->idioma);
    auto del_encargo = agente_del_encargo(*encargo);
    if (!del_encargo) {
      linea_de_error(del_encargo.error());
      return 2;
    }
    agente.emplace(std::move(*del_encargo));
  }
  const auto ruta_progreso =
      plataforma::ruta_de_texto(encargo ? encargo->progreso : *encargo.error().progreso);
  auto progreso = ArchivoProgreso::abrir(ruta_progreso);
  if (!progreso) {
    linea_de_error("progreso: " + progreso.error());
    return 2;
  }
  // From here every outcome ends with one final record, the last line the helper writes.
  if (!encargo) {
    progreso->aviso(kEtapaError, encargo.error().texto);
    progreso->cerrar();
    return 1;
  }

  // The window asks to stop through a file beside the progress file; a window that is gone, as after
  // it was closed, asks the same, so no helper goes on writing unseen.
  plataforma::vigilar_ventana(pid_de_progreso(ruta_progreso));
  const plataforma::PedidoCancelacion pedido(ruta_progreso);
  const Cancelacion cancelacion = [&pedido] { return plataforma::ventana_perdida() || pedido.pedido(); };

  const int codigo = ejecutar_trabajo(*encargo, *agente, *progreso, cancelacion);
  progreso->cerrar();
  return codigo;
}

}  // namespace vorlane
