/*
 * Takes each page message from decoding to the command or window action that answers it, and sends
 * answers and events back. Both leave through enviar, which queues them for the window's thread.
 * Queued work and responders hold shared_from_this, so the object must be owned by a shared_ptr
 * and lives until the last of them is gone.
 */
#include "ventana/puente_mensajes.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace vorlane {

void PuenteMensajes::enviar(std::string mensaje) {
  acciones_.en_hilo_ventana([yo = shared_from_this(), mensaje = std::move(mensaje)] {
    // Checked when the work runs, not when it is queued, so a message still waiting when soltar is
    // called is dropped.
    if (yo->activo_) yo->acciones_.enviar_a_pagina(mensaje);
  });
}

Responder PuenteMensajes::responder_a(std::uint64_t id) {
  return [yo = shared_from_this(), id](Resultado<RespuestaJson> resultado) {
    yo->enviar(respuesta_numerada(id, resultado));
  };
}

void PuenteMensajes::emitir(const std::string& evento, const nlohmann::json& datos) {
  enviar(mensaje_evento(evento, datos));
}

void PuenteMensajes::recibir(std::string_view mensaje) {
  // The number is read before decoding, so a malformed request still gets its error.
  const auto id = numero_de_llamada(mensaje);
  if (!id) return;
  Responder responder = responder_a(*id);
  auto pedido = decodificar_pedido(mensaje);
  if (!pedido) return responder(fallo(pedido.error()));
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, PedidoInvocar>) {
          // Only the page's commands get past this point; any other name is answered here.
          if (!es_comando(p.comando) || !despachar(p.comando, p.argumentos, responder, shared_from_this()))
            responder(fallo("Comando desconocido: " + p.comando));
        } else if constexpr (std::is_same_v<T, PedidoAbrirArchivo>) {
          acciones_.elegir_archivo(p, std::move(responder));
        } else if constexpr (std::is_same_v<T, PedidoPreguntar>) {
          acciones_.preguntar(p, std::move(responder));
        } else if constexpr (std::is_same_v<T, PedidoAbrirDireccion>) {
          responder(acciones_.abrir_direccion(p.url));
        } else {
          responder(RespuestaJson(acciones_.notificar(p.texto)));
        }
      },
      *pedido);
}

}  // namespace vorlane
