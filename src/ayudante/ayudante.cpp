#include "ayudante/ayudante.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "ayudante/encargo.h"
#include "ayudante/trabajo.h"
#include "nucleo/cancelacion.h"
#include "plataforma/cancelacion.h"
#include "plataforma/llamante.h"
#include "plataforma/sistema.h"
#include "servicios/progreso.h"

namespace vorlane {

namespace {

void linea_de_error(const std::string& texto) { std::fprintf(stderr, "%s\n", texto.c_str()); }

// The progress file the window made, opened for appending only. Started for a caller, it is opened with
// the caller's rights and must be the caller's own, in a folder of the caller's: root writes no line
// into a file its caller could not have written, nor into one another user may have put in its way.
Resultado<ArchivoProgreso> abrir_progreso(const std::filesystem::path& ruta,
                                          const std::optional<plataforma::Llamante>& llamante) {
  auto archivo =
      plataforma::abrir_como(llamante, [&ruta] { return plataforma::Archivo::abrir_anexar_existente(ruta); });
  if (!archivo) return fallo(archivo.error());
  if (llamante) {
    if (auto propio = plataforma::comprobar_dueno(*archivo, ruta, *llamante); !propio)
      return fallo(propio.error());
  }
  return ArchivoProgreso::con_archivo(std::move(*archivo));
}

// An order refused before anything was looked at: its reason as the final record of the progress file
// it names (exit code 1), or on standard error when it names none or that file cannot be opened (2).
int rechazar(const FalloEncargo& rechazo, const std::optional<plataforma::Llamante>& llamante) {
  if (!rechazo.progreso) {
    linea_de_error(rechazo.texto);
    return 2;
  }
  auto progreso = abrir_progreso(plataforma::ruta_de_texto(*rechazo.progreso), llamante);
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
  // Started through the system's elevation for a user: every path that user named is opened as that user.
  const auto llamante = plataforma::llamante_elevado();
  if (!llamante) {
    linea_de_error(llamante.error());
    return 2;
  }
  auto leido = leer_encargo(argumentos);
  if (!leido) return rechazar(leido.error(), *llamante);
  const Encargo& encargo = *leido;
  if (encargo.idioma) plataforma::usar_idioma(*encargo.idioma);
  auto agente = agente_del_encargo(encargo, *llamante);
  if (!agente) {
    linea_de_error(agente.error());
    return 2;
  }
  const auto ruta_progreso = plataforma::ruta_de_texto(encargo.progreso);
  auto progreso = abrir_progreso(ruta_progreso, *llamante);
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

  const int codigo = ejecutar_trabajo(encargo, *agente, *progreso, cancelacion, *llamante);
  progreso->cerrar();
  return codigo;
}

}  // namespace vorlane
