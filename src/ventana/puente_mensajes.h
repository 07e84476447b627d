#pragma once
// The native side of the page-side interface over a channel without replies (WebView2 on Windows):
// each message of the page is decoded, dispatched to the commands or to the window's own dialogs, and
// answered by a numbered message; events go the same way. The window supplies what only it can do.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "comandos/comandos.h"
#include "ventana/puente.h"

namespace vorlane {

// What the window does for the bridge. Every function but `en_hilo_ventana` is called on the window's
// thread.
struct AccionesVentana {
  // Hands one message text to the page (its JSON form: PostWebMessageAsJson).
  std::function<void(const std::string&)> enviar_a_pagina;
  // The file-open and question dialogs; each answers once, on the window's thread.
  std::function<void(const PedidoAbrirArchivo&, Responder)> elegir_archivo;
  std::function<void(const PedidoPreguntar&, Responder)> preguntar;
  // Opens an https address in the default browser; null on success.
  std::function<Resultado<RespuestaJson>(const std::string&)> abrir_direccion;
  // A notification while the window is not the active one; whether one was shown.
  std::function<bool(const std::string&)> notificar;
  // Runs work later on the window's thread (plataforma::en_hilo_ventana); from any thread.
  std::function<void(std::function<void()>)> en_hilo_ventana;
};

class PuenteMensajes : public EmisorEventos, public std::enable_shared_from_this<PuenteMensajes> {
 public:
  explicit PuenteMensajes(AccionesVentana acciones) : acciones_(std::move(acciones)) {}

  // One message posted by the page; on the window's thread. A message without a call number cannot be
  // answered and is dropped; any other gets exactly one answer.
  void recibir(std::string_view mensaje);

  // The `progreso` and other events; from any thread, in order.
  void emitir(const std::string& evento, const nlohmann::json& datos) override;

  // The window is gone: nothing more reaches the page. On the window's thread.
  void soltar() { activo_ = false; }

 private:
  void enviar(std::string mensaje);
  Responder responder_a(std::uint64_t id);

  AccionesVentana acciones_;
  bool activo_ = true;  // window's thread only
};

}  // namespace vorlane
