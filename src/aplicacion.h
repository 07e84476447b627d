#pragma once

namespace vorlane {

// Opens the one window and runs it until it is closed. When the window cannot be opened it writes
// "no se pudo abrir Vorlane USB: {description}" to standard error and ends the process with a
// non-zero code; it does not return then.
void abrir_aplicacion();

}  // namespace vorlane
