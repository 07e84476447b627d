#pragma once
// The window `main`: a web view showing the embedded page from the private scheme, the page-side
// interface carried to the commands, the dialogs and the link opener, and nothing else the page
// could reach (no other address, no new window, no dropped file, no developer tools).
#include <gtk/gtk.h>

#include "nucleo/resultado.h"

namespace vorlane {

// Name given to the one window, by which a second start finds it.
inline constexpr char kNombreVentana[] = "main";

// Creates the window of `aplicacion`, shows it centred and starts loading the page.
Resultado<GtkWindow*> crear_ventana_principal(GtkApplication* aplicacion);

}  // namespace vorlane
