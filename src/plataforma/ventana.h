#pragma once
// Opening the window, as each system does it.
#include <functional>

namespace vorlane::plataforma {

// Loads the window and runs it until it is closed. When the window cannot be opened it writes
// "no se pudo abrir Vorlane USB: {description}" to standard error and ends the process with a
// non-zero code; it does not return then.
//
// On Linux the window (GTK, WebKitGTK and everything they load) lives in a module beside the
// executable that only the window role loads, so the helper, which runs as root, starts without
// any of those libraries.
void cargar_ventana();

// Runs `trabajo` later on the window's thread, after everything handed over before it; callable from
// any thread, it returns at once and never runs the work inside the call. Every answer and event for
// the page goes through it, so an answer never overtakes the events sent before it. Each window
// defines it: on Linux the GTK main loop, on Windows a message posted to the window.
void en_hilo_ventana(std::function<void()> trabajo);

}  // namespace vorlane::plataforma

// The one symbol the window module exports; it runs vorlane::abrir_ventana (ventana/abrir_ventana.h).
extern "C" void vorlane_abrir_ventana();
inline constexpr char kSimboloVentana[] = "vorlane_abrir_ventana";
