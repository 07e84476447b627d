#pragma once
// The shell's own dialogs and the link opener, as the page may use them: one file to open, a yes/no
// question, and an https address handed to the default browser. Each answers through `responder`,
// on the GTK thread; none blocks it.
#include <string>

#include <gtk/gtk.h>

#include "comandos/comandos.h"
#include "ventana/puente.h"

namespace vorlane {

// File-open dialog for one existing file: answers with its path, or null when cancelled.
void elegir_archivo(GtkWindow* ventana, const PedidoAbrirArchivo& pedido, Responder responder);

// Warning dialog with the two buttons: answers true only for the confirming one; closing the dialog
// or choosing the other button answers false.
void preguntar(GtkWindow* ventana, const PedidoPreguntar& pedido, Responder responder);

// Hands an https address to the default browser; any other address opens nothing and fails.
Resultado<RespuestaJson> abrir_direccion(GtkWindow* ventana, const std::string& url);

}  // namespace vorlane
