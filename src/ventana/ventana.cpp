#include "ventana/ventana.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <webkit2/webkit2.h>

#include "comandos/comandos.h"
#include "comandos/trabajos.h"
#include "nucleo/version.h"
#include "plataforma/ventana.h"
#include "ventana/datos_gtk.h"
#include "ventana/dialogos.h"
#include "ventana/fondo_pagina.h"
#include "ventana/notificacion.h"
#include "ventana/puente.h"
#include "ventana/recursos_pagina.h"
#include "ventana/soltar_archivos.h"

namespace vorlane {

namespace {

// Only a build made for the end-to-end tests lets a WebDriver client drive the window.
constexpr bool kAutomatizacion = VORLANE_AUTOMATIZACION != 0;

constexpr int kAnchoInicial = 820, kAltoInicial = 640;
constexpr int kAnchoMinimo = 640, kAltoMinimo = 560;

// One pending call of the page. The WebKit objects it holds are released on the GTK thread whatever
// thread drops the last reference; the first answer wins and any later one is ignored.
class LlamadaPendiente {
 public:
  LlamadaPendiente(WebKitScriptMessageReply* respuesta, JSCContext* contexto)
      : respuesta_(webkit_script_message_reply_ref(respuesta)),
        contexto_(JSC_CONTEXT(g_object_ref(contexto))) {}
  LlamadaPendiente(const LlamadaPendiente&) = delete;
  LlamadaPendiente& operator=(const LlamadaPendiente&) = delete;
  ~LlamadaPendiente() {
    struct Objetos {
      WebKitScriptMessageReply* respuesta;
      JSCContext* contexto;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) {
          auto* o = &dato_de<Objetos>(p);
          webkit_script_message_reply_unref(o->respuesta);
          g_object_unref(o->contexto);
          return G_SOURCE_REMOVE;
        },
        dato_gtk(Objetos{respuesta_, contexto_}), &liberar_dato<Objetos>);
  }

  // On the GTK thread.
  void contestar(const std::string& texto) {
    if (contestada_.exchange(true)) return;
    JSCValue* valor = jsc_value_new_string(contexto_, texto.c_str());
    webkit_script_message_reply_return_value(respuesta_, valor);
    g_object_unref(valor);
  }

 private:
  WebKitScriptMessageReply* respuesta_;
  JSCContext* contexto_;
  std::atomic<bool> contestada_ = false;
};

// The native side of the page-side interface, and the application handle that commands keep.
class Puente : public EmisorEventos, public std::enable_shared_from_this<Puente> {
 public:
  // From any thread.
  void emitir(const std::string& evento, const nlohmann::json& datos) override {
    plataforma::en_hilo_ventana([yo = shared_from_this(), guion = guion_evento(evento, datos)] {
      if (yo->vista_) {
        webkit_web_view_evaluate_javascript(yo->vista_, guion.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
      }
    });
  }

  // An answer for the page, callable once from any thread; it reaches the page on the GTK thread.
  Responder responder_a(std::shared_ptr<LlamadaPendiente> llamada) {
    return [llamada = std::move(llamada)](Resultado<RespuestaJson> resultado) {
      plataforma::en_hilo_ventana(
          [llamada, texto = respuesta_para_pagina(resultado)] { llamada->contestar(texto); });
    };
  }

  void atender(const Pedido& pedido, Responder responder) {
    std::visit([&](const auto& p) { atender_uno(p, std::move(responder)); }, pedido);
  }

  void unir(GtkWindow* ventana, WebKitWebView* vista) {
    ventana_ = ventana;
    vista_ = vista;
  }
  void soltar() {
    ventana_ = nullptr;
    vista_ = nullptr;
  }

 private:
  void atender_uno(const PedidoInvocar& p, const Responder& responder) {
    // Only the page's commands get past this point; any other name is answered here.
    if (!es_comando(p.comando) || !despachar(p.comando, p.argumentos, responder, shared_from_this())) {
      responder(fallo("Comando desconocido: " + p.comando));
    }
  }
  void atender_uno(const PedidoAbrirArchivo& p, Responder responder) {
    elegir_archivo(ventana_, p, std::move(responder));
  }
  void atender_uno(const PedidoPreguntar& p, Responder responder) {
    preguntar(ventana_, p, std::move(responder));
  }
  void atender_uno(const PedidoAbrirDireccion& p, const Responder& responder) {
    responder(abrir_direccion(ventana_, p.url));
  }
  void atender_uno(const PedidoNotificar& p, const Responder& responder) {
    responder(RespuestaJson(notificar_si_no_se_ve(ventana_, p.texto)));
  }

  // Touched on the GTK thread only; empty once the window is gone.
  GtkWindow* ventana_ = nullptr;
  WebKitWebView* vista_ = nullptr;
};

gboolean al_recibir_mensaje(WebKitUserContentManager*, JSCValue* mensaje, WebKitScriptMessageReply* respuesta,
                            gpointer datos) {
  auto& puente = dato_de<std::shared_ptr<Puente>>(datos);
  auto llamada = std::make_shared<LlamadaPendiente>(respuesta, jsc_value_get_context(mensaje));
  Responder responder = puente->responder_a(llamada);
  std::string texto;
  if (jsc_value_is_string(mensaje)) {
    char* crudo = jsc_value_to_string(mensaje);
    texto = crudo;
    g_free(crudo);
  }
  auto pedido = decodificar_pedido(texto);
  if (!pedido) {
    responder(fallo(pedido.error()));
  } else {
    puente->atender(*pedido, std::move(responder));
  }
  return TRUE;
}

// Serves the embedded page files, with the page's content security policy, to the web view.
void al_pedir_recurso(WebKitURISchemeRequest* pedido, gpointer) {
  const char* ruta = webkit_uri_scheme_request_get_path(pedido);
  const RecursoPagina* recurso = navegacion_permitida(webkit_uri_scheme_request_get_uri(pedido)) && ruta
                                     ? buscar_recurso_pagina(ruta)
                                     : nullptr;
  if (!recurso) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No existe %s",
                                webkit_uri_scheme_request_get_uri(pedido));
    webkit_uri_scheme_request_finish_error(pedido, error);
    g_error_free(error);
    return;
  }
  GInputStream* flujo =
      g_memory_input_stream_new_from_data(recurso->datos.data(), gssize(recurso->datos.size()), nullptr);
  WebKitURISchemeResponse* respuesta = webkit_uri_scheme_response_new(flujo, gint64(recurso->datos.size()));
  webkit_uri_scheme_response_set_status(respuesta, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(respuesta, std::string(tipo_mime(recurso->ruta)).c_str());
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(cabeceras, "Content-Security-Policy", politica_contenido().c_str());
  webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(pedido, respuesta);
  g_object_unref(respuesta);
  g_object_unref(flujo);
}

// Nothing but the page's own origin is ever shown, and no new window is ever opened.
gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* accion =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
    if (uri && navegacion_permitida(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void preparar_contexto(WebKitWebContext* contexto, WebKitWebView** vista_automatizada) {
  webkit_web_context_register_uri_scheme(contexto, kEsquemaPagina, al_pedir_recurso, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(contexto),
                                                        kEsquemaPagina);
  if constexpr (kAutomatizacion) {
    // The driver asks for a browsing context once its session starts; it gets the window's one view.
    webkit_web_context_set_automation_allowed(contexto, TRUE);
    g_signal_connect(contexto, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* sesion, gpointer datos) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "vorlane-usb");
                       webkit_application_info_set_version(info, VORLANE_VERSION_MAYOR, VORLANE_VERSION_MENOR,
                                                           VORLANE_VERSION_PARCHE);
                       webkit_automation_session_set_application_info(sesion, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(sesion, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer v) {
                                          return *static_cast<WebKitWebView**>(v);
                                        }),
                                        datos);
                     }),
                     vista_automatizada);
  }
}

WebKitWebView* crear_vista(WebKitWebContext* contexto, const std::shared_ptr<Puente>& puente) {
  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  // The page-side interface is a page file (dist/puente.js), stored in the program with the rest; the
  // build stops without it, so it is always there.
  const RecursoPagina* interfaz = buscar_recurso_pagina("/puente.js");
  const std::string guion = interfaz ? std::string(interfaz->datos) : std::string();
  WebKitUserScript* script =
      webkit_user_script_new(guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenido, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(contenido, kCanalPuente, nullptr);
  conectar_con_dato(contenido, "script-message-with-reply-received::vorlane", G_CALLBACK(al_recibir_mensaje),
                    puente);

  WebKitSettings* ajustes = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(ajustes, FALSE);

  auto* vista = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager", contenido,
                   "settings", ajustes, "is-controlled-by-automation", gboolean(kAutomatizacion), nullptr));
  g_object_unref(ajustes);
  g_object_unref(contenido);
  if (!vista) return nullptr;

  g_signal_connect(vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
  g_signal_connect(vista, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   nullptr);
  g_signal_connect(vista, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) { return gboolean(TRUE); }),
                   nullptr);
  // The page asks for nothing outside the listed operations: every other request is refused.
  g_signal_connect(vista, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* pedido, gpointer) {
                     webkit_permission_request_deny(pedido);
                     return gboolean(TRUE);
                   }),
                   nullptr);
  g_signal_connect(vista, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* pedido, gpointer) {
                     webkit_file_chooser_request_cancel(pedido);
                     return gboolean(TRUE);
                   }),
                   nullptr);
  // The view takes no drop: its own would show the dropped file in place of the page. The window takes
  // them instead (soltar_archivos.h).
  gtk_drag_dest_unset(GTK_WIDGET(vista));
  return vista;
}

// Closing the window while a download or a helper run goes on asks first. Answered yes, the jobs are
// asked to stop and the window closes once they have ended, so the helper's final record is read and
// its files are deleted; after kEsperaCierre it closes anyway, and a helper still running then sees
// its window gone and stops by itself.
constexpr guint kEsperaCierre = 20000;  // ms
constexpr guint kRevisionCierre = 200;  // ms
inline constexpr char kPreguntaCierre[] = "Se está preparando el pendrive. ¿Cancelar y cerrar?";

struct EstadoCierre {
  bool preguntando = false;
  bool cerrando = false;
  gint64 limite = 0;  // monotonic µs
};

gboolean revisar_cierre(gpointer datos) {
  auto* ventana = static_cast<GtkWidget*>(datos);
  auto* estado = static_cast<EstadoCierre*>(g_object_get_data(G_OBJECT(ventana), "vorlane-cierre"));
  auto& trabajos = TrabajosEnCurso::del_proceso();
  if (trabajos.hay_trabajos() && g_get_monotonic_time() < estado->limite) {
    // A job the page started after the first request (the next step of the same run) stops too.
    trabajos.cancelar_todo();
    return G_SOURCE_CONTINUE;
  }
  gtk_widget_destroy(ventana);
  g_object_unref(ventana);
  return G_SOURCE_REMOVE;
}

gboolean al_pedir_cierre(GtkWidget* ventana, GdkEvent*, gpointer) {
  auto* estado = static_cast<EstadoCierre*>(g_object_get_data(G_OBJECT(ventana), "vorlane-cierre"));
  if (estado->cerrando || estado->preguntando) return TRUE;
  if (!TrabajosEnCurso::del_proceso().hay_trabajos()) return FALSE;
  estado->preguntando = true;
  g_object_ref(ventana);
  preguntar(GTK_WINDOW(ventana),
            PedidoPreguntar{kPreguntaCierre, "Cancelar la preparación", "Cancelar y cerrar", "Seguir"},
            [ventana, estado](const Resultado<RespuestaJson>& si) {
              estado->preguntando = false;
              if (!si || *si != true) {
                g_object_unref(ventana);
                return;
              }
              estado->cerrando = true;
              estado->limite = g_get_monotonic_time() + gint64{kEsperaCierre} * 1000;
              TrabajosEnCurso::del_proceso().cancelar_todo();
              g_timeout_add(kRevisionCierre, revisar_cierre, ventana);  // takes the reference
            });
  return TRUE;
}

void poner_icono(GtkWindow* ventana) {
  const RecursoPagina* icono = buscar_recurso_pagina("/icono.png");
  if (!icono) return;
  GdkPixbufLoader* cargador = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (cargador &&
      gdk_pixbuf_loader_write(cargador, reinterpret_cast<const guchar*>(icono->datos.data()),
                              icono->datos.size(), nullptr) &&
      gdk_pixbuf_loader_close(cargador, nullptr)) {
    if (GdkPixbuf* imagen = gdk_pixbuf_loader_get_pixbuf(cargador)) gtk_window_set_icon(ventana, imagen);
  }
  if (cargador) g_object_unref(cargador);
}

// The view and the window start in the page's background colour, light or dark as the page will be.
void pintar_fondo(GtkWindow* ventana, WebKitWebView* vista) {
  gboolean prefiere_oscuro = FALSE;
  gchar* tema = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefiere_oscuro,
               "gtk-theme-name", &tema, nullptr);
  const ColorFondo color = fondo_pagina(tema_oscuro(tema != nullptr ? tema : "", prefiere_oscuro != FALSE));
  g_free(tema);
  const GdkRGBA rgba{color.rojo / 255.0, color.verde / 255.0, color.azul / 255.0, 1.0};
  webkit_web_view_set_background_color(vista, &rgba);
  const std::string regla = "window { background-color: rgb(" + std::to_string(color.rojo) + "," +
                            std::to_string(color.verde) + "," + std::to_string(color.azul) + "); }";
  GtkCssProvider* estilo = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(estilo, regla.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(ventana)),
                                   GTK_STYLE_PROVIDER(estilo), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(estilo);
}

}  // namespace

Resultado<GtkWindow*> crear_ventana_principal(GtkApplication* aplicacion) {
  static WebKitWebView* vista_automatizada = nullptr;
  // Nothing of the page is kept between runs: no cache, no storage, no cookies on disk.
  WebKitWebContext* contexto = webkit_web_context_new_ephemeral();
  if (!contexto) return fallo("no se pudo crear el visor web");
  preparar_contexto(contexto, &vista_automatizada);

  auto puente = std::make_shared<Puente>();
  WebKitWebView* vista = crear_vista(contexto, puente);
  g_object_unref(contexto);  // the view keeps it
  if (!vista) return fallo("no se pudo crear el visor web");
  vista_automatizada = vista;

  GtkWindow* ventana = GTK_WINDOW(gtk_application_window_new(aplicacion));
  gtk_widget_set_name(GTK_WIDGET(ventana), kNombreVentana);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(ventana), FALSE);
  gtk_window_set_title(ventana, kTituloVentana);
  gtk_window_set_default_size(ventana, kAnchoInicial, kAltoInicial);
  GdkGeometry minimo{};
  minimo.min_width = kAnchoMinimo;
  minimo.min_height = kAltoMinimo;
  gtk_window_set_geometry_hints(ventana, nullptr, &minimo, GDK_HINT_MIN_SIZE);
  // The toolkit enforces the minimum itself too, with or without a window manager.
  gtk_widget_set_size_request(GTK_WIDGET(vista), kAnchoMinimo, kAltoMinimo);
  gtk_window_set_position(ventana, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(ventana, TRUE);
  poner_icono(ventana);
  pintar_fondo(ventana, vista);
  gtk_container_add(GTK_CONTAINER(ventana), GTK_WIDGET(vista));

  // The page's title shows in the title bar and the task bar: a run's percentage, then the usual title.
  g_signal_connect(vista, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                     const char* titulo = webkit_web_view_get_title(v);
                     gtk_window_set_title(GTK_WINDOW(w), titulo_de_ventana(titulo ? titulo : "").c_str());
                   }),
                   ventana);
  puente->unir(ventana, vista);
  recibir_archivos_soltados(GTK_WIDGET(ventana), [puente](const nlohmann::json& soltado) {
    puente->emitir(kEventoArchivoSoltado, soltado);
  });
  retirar_notificacion_al_volver(ventana);
  conectar_con_dato(ventana, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                      dato_de<std::shared_ptr<Puente>>(p)->soltar();
                      vista_automatizada = nullptr;
                    }),
                    puente);

  g_object_set_data_full(G_OBJECT(ventana), "vorlane-cierre", dato_gtk(EstadoCierre()),
                         &liberar_dato<EstadoCierre>);
  g_signal_connect(ventana, "delete-event", G_CALLBACK(al_pedir_cierre), nullptr);

  webkit_web_view_load_uri(vista, kPaginaInicial);
  gtk_widget_show_all(GTK_WIDGET(ventana));
  gtk_widget_grab_focus(GTK_WIDGET(vista));
  return ventana;
}

}  // namespace vorlane
