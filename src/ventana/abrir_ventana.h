#pragma once
// The window application: one window per identifier and session, run until it is closed.

namespace vorlane {

// Opens the window and runs it until it is closed; what the window module runs once it is loaded.
// When the window cannot be opened it writes "no se pudo abrir Vorlane USB: {description}" to
// standard error and ends the process with code 1.
void abrir_ventana();

}  // namespace vorlane
