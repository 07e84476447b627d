#pragma once
// Desktop notifications of the window's application: the end of a run, told when the user is looking
// at another window. Clicking one brings the window to the front (the application's "presentar"
// action, added by abrir_ventana).
#include <string>

#include <gtk/gtk.h>

namespace vorlane {

// Name of the application action that brings the window to the front.
inline constexpr char kAccionPresentar[] = "presentar";

// Shows `texto` (already plain) under the title "Vorlane USB", unless `ventana` is the active window
// or has no application; answers whether it was shown. A newer one replaces an older one.
bool notificar_si_no_se_ve(GtkWindow* ventana, const std::string& texto);

// Withdraws the notification once the window is the active one again: it has been read, or is stale.
void retirar_notificacion_al_volver(GtkWindow* ventana);

}  // namespace vorlane
