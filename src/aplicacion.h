#pragma once

namespace vorlane {

// Opens the one window and runs it until it is closed. When the window cannot be opened it writes
// "no se pudo abrir Vorlane USB: {description}" to standard error and ends the process with a
// non-zero code; it does not return then.
//
// On Linux the window (GTK, WebKitGTK and everything they load) lives in a module beside the
// executable that only the window role loads, so the helper, which runs as root, starts without
// any of those libraries.
void abrir_aplicacion();

// The window itself: what abrir_aplicacion runs once the window module is loaded.
void abrir_ventana();

}  // namespace vorlane

// The one symbol the window module exports; it runs abrir_ventana.
extern "C" void vorlane_abrir_ventana();
inline constexpr char kSimboloVentana[] = "vorlane_abrir_ventana";
