// The page-side interface of the bridge, `window.vorlane`: the window's view injects this file into the
// page before the page's own script (src/ventana/ventana.cpp on Linux, the WebView2 window on Windows).
// Every call posts one JSON message to the native side's "vorlane" channel and resolves with its
// {"valor": ...} answer or rejects with its {"error": "..."} text; events come back through
// `_entregar`, in the order they were sent.
(() => {
  'use strict';
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorlane;
  const webview = window.chrome && window.chrome.webview;
  if (window.vorlane || (!webkit && !webview)) return;
  const oyentes = new Map();
  // WebKit answers each message itself. WebView2's channel has no replies: there each call carries a
  // number, and its answer comes back as a web message {id, respuesta} beside the events {evento, datos}.
  let publicar;
  if (webkit) {
    publicar = (pedido) => webkit.postMessage(JSON.stringify(pedido));
  } else {
    const pendientes = new Map();
    let siguiente = 0;
    webview.addEventListener('message', (e) => {
      const m = e.data;
      if (!m || typeof m !== 'object') return;
      if (typeof m.evento === 'string') {
        vorlane._entregar(m.evento, m.datos);
      } else if (pendientes.has(m.id)) {
        const resolver = pendientes.get(m.id);
        pendientes.delete(m.id);
        resolver(m.respuesta);
      }
    });
    publicar = (pedido) =>
      new Promise((resolver) => {
        siguiente += 1;
        pendientes.set(siguiente, resolver);
        webview.postMessage(JSON.stringify({ ...pedido, id: siguiente }));
      });
  }
  // Every call answers with a JSON text: {"valor": ...} or {"error": "..."}.
  const enviar = (pedido) =>
    publicar(pedido).then((texto) => {
      const respuesta = JSON.parse(texto);
      if (Object.prototype.hasOwnProperty.call(respuesta, 'error')) throw respuesta.error;
      return respuesta.valor;
    });
  const vorlane = {
    invocar(comando, argumentos) {
      return enviar({ tipo: 'invocar', comando: String(comando), argumentos: argumentos ?? {} });
    },
    escuchar(evento, manejador) {
      const nombre = String(evento);
      if (!oyentes.has(nombre)) oyentes.set(nombre, []);
      oyentes.get(nombre).push(manejador);
    },
    abrirArchivo(opciones) {
      const o = opciones ?? {};
      return enviar({ tipo: 'abrirArchivo', titulo: o.titulo, filtros: o.filtros });
    },
    preguntar(mensaje, opciones) {
      const o = opciones ?? {};
      return enviar({ tipo: 'preguntar', mensaje: String(mensaje), titulo: o.titulo,
                      aceptar: o.aceptar, cancelar: o.cancelar }).then((si) => si === true);
    },
    abrirDireccion(url) {
      return enviar({ tipo: 'abrirDireccion', url: String(url) }).then(() => undefined);
    },
    // A desktop notification, shown only while the window is not the active one; true when shown.
    notificar(texto) {
      return enviar({ tipo: 'notificar', texto: String(texto) }).then((si) => si === true);
    },
  };
  // Called by the native side, on the page's thread, once per event and in the order sent.
  Object.defineProperty(vorlane, '_entregar', {
    value(evento, datos) {
      for (const manejador of oyentes.get(evento) ?? []) {
        try {
          manejador(datos);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.defineProperty(window, 'vorlane', { value: Object.freeze(vorlane), enumerable: true });
})();
