/*
 * Posts and withdraws a desktop notification through the window's GtkApplication. Both functions
 * use the same id, so a newer text replaces the one on show, and the withdrawal, tied to the
 * window becoming active, needs no record of what was sent.
 */
#include "ventana/notificacion.h"

#include "ventana/puente.h"

namespace vorlane {

namespace {

// One notification at a time: the end of the latest run.
constexpr char kIdNotificacion[] = "resultado";

}  // namespace

bool notificar_si_no_se_ve(GtkWindow* ventana, const std::string& texto) {
  if (ventana == nullptr || gtk_window_is_active(ventana)) return false;
  GtkApplication* aplicacion = gtk_window_get_application(ventana);
  if (aplicacion == nullptr) return false;
  GNotification* notificacion = g_notification_new(kTituloVentana);
  g_notification_set_body(notificacion, texto.c_str());
  g_notification_set_default_action(notificacion, (std::string("app.") + kAccionPresentar).c_str());
  g_application_send_notification(G_APPLICATION(aplicacion), kIdNotificacion, notificacion);
  // Sending does not take over the caller's reference, so the one from g_notification_new is
  // released here.
  g_object_unref(notificacion);
  return true;
}

void retirar_notificacion_al_volver(GtkWindow* ventana) {
  // The signal also fires when the window stops being active, hence the check inside.
  g_signal_connect(ventana, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer) {
                     GtkApplication* aplicacion = gtk_window_get_application(w);
                     if (aplicacion != nullptr && gtk_window_is_active(w)) {
                       g_application_withdraw_notification(G_APPLICATION(aplicacion), kIdNotificacion);
                     }
                   }),
                   nullptr);
}

}  // namespace vorlane
