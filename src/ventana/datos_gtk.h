#pragma once
// Values handed to GLib as a callback's data. GLib keeps a plain pointer; these put the value on the
// heap and give GLib the function that deletes it when the source, the signal connection or the object
// lets go of it, so that no caller pairs a new with a delete by hand.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace vorlane {

// The value that dato_gtk made, as a callback receives it.
template <typename T>
T& dato_de(gpointer datos) {
  return *static_cast<T*>(datos);
}

// `valor` moved to the heap for GLib to hold; it goes with liberar_dato<T> (a GDestroyNotify) or
// liberar_dato_cierre<T> (a GClosureNotify), or a one-shot callback takes it back with recuperar_dato.
template <typename T>
gpointer dato_gtk(T valor) {
  return new T(std::move(valor));
}

template <typename T>
void liberar_dato(gpointer datos) {
  delete static_cast<T*>(datos);
}

template <typename T>
void liberar_dato_cierre(gpointer datos, GClosure* /*cierre*/) {
  delete static_cast<T*>(datos);
}

// For a callback that runs once and owns its data from then on (a dialog's answer).
template <typename T>
std::unique_ptr<T> recuperar_dato(gpointer datos) {
  return std::unique_ptr<T>(static_cast<T*>(datos));
}

// g_signal_connect with `valor` as the handler's data, deleted when the connection goes (the object's
// end, at the latest).
template <typename T>
gulong conectar_con_dato(gpointer instancia, const char* senal, GCallback manejador, T valor) {
  return g_signal_connect_data(instancia, senal, manejador, dato_gtk(std::move(valor)),
                               &liberar_dato_cierre<T>, GConnectFlags(0));
}

}  // namespace vorlane
