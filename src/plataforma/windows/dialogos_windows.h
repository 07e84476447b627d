#pragma once
// The Windows window's own dialogs and link opener, as the page may use them: one file to open
// (IFileOpenDialog), a yes/no warning (a task dialog with the two labels), an https address handed to
// the default browser (ShellExecuteW), and the message box for a window that cannot open. Each runs on
// the window's thread.
#include <windows.h>

#include <string>

#include "comandos/comandos.h"
#include "ventana/puente.h"

namespace vorlane::plataforma::windows {

// The chosen file's path, or null when cancelled.
Resultado<RespuestaJson> elegir_archivo(HWND ventana, const PedidoAbrirArchivo& pedido);

// True only for the confirming button; closing the dialog or the other button gives false.
Resultado<RespuestaJson> preguntar(HWND ventana, const PedidoPreguntar& pedido);

// Hands an https address to the default browser; any other address opens nothing and fails.
Resultado<RespuestaJson> abrir_direccion(HWND ventana, const std::string& url);

// An error message box titled "Vorlane USB", waited for.
void mostrar_error(HWND ventana, const std::string& texto);

}  // namespace vorlane::plataforma::windows
