'use strict';
// Stand-in for the window's native side. It runs inside the page before app.js (through
// addInitScript, so it must not use anything from this file's scope), answers as the script
// `guion` says and records every call in window.__falso for the tests to read.
//
// guion = {
//   comandos: { nombre: respuesta | [respuesta, ...] },  // a list is answered in order, its last one repeats
//   archivos: [ruta | null, ...],                         // answers of the file dialog, in order (null: cancelled)
//   confirmaciones: [true | false, ...],                  // answers of the question dialog, in order
//   sinNavegador: true,                                   // opening an address fails, as with no browser set up
//   ventanaActiva: true,                                  // notifications are not shown (the window is in front)
// }
// respuesta = {valor: json} | {error: 'texto'} | {pendiente: true} (settled later with __falso.resolver)
function instalarFalso(guion) {
  const copia = (valor) => (valor === undefined ? undefined : JSON.parse(JSON.stringify(valor)));
  const manejadores = {};
  const pendientes = [];
  const falso = {
    guion,
    llamadas: [],
    dialogos: [],
    preguntas: [],
    direcciones: [],
    notificaciones: [],
    violaciones: [],
    emitir(evento, payload) {
      for (const manejador of manejadores[evento] || []) manejador(copia(payload));
    },
    resolver(comando, respuesta) {
      const i = pendientes.findIndex((p) => p.comando === comando);
      if (i < 0) throw new Error('no hay llamada pendiente a ' + comando);
      const [pendiente] = pendientes.splice(i, 1);
      if ('error' in respuesta) pendiente.rechazar(respuesta.error);
      else pendiente.resolver(copia(respuesta.valor));
    },
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    falso.violaciones.push(e.violatedDirective + ' ' + e.blockedURI);
  });

  function siguiente(comando) {
    let respuestas = falso.guion.comandos && falso.guion.comandos[comando];
    if (respuestas === undefined) return { error: 'sin respuesta preparada para ' + comando };
    if (!Array.isArray(respuestas)) return respuestas;
    return respuestas.length > 1 ? respuestas.shift() : respuestas[0];
  }

  window.vorlane = {
    invocar(comando, argumentos) {
      falso.llamadas.push({ comando, argumentos: copia(argumentos) });
      const respuesta = siguiente(comando);
      return new Promise((resolver, rechazar) => {
        if (respuesta.pendiente) pendientes.push({ comando, resolver, rechazar });
        else if ('error' in respuesta) rechazar(respuesta.error);
        else resolver(copia(respuesta.valor));
      });
    },
    escuchar(evento, manejador) {
      (manejadores[evento] = manejadores[evento] || []).push(manejador);
    },
    abrirArchivo(opciones) {
      falso.dialogos.push(copia(opciones));
      const lista = falso.guion.archivos || [];
      return Promise.resolve(lista.length ? lista.shift() : null);
    },
    preguntar(mensaje, opciones) {
      falso.preguntas.push({ mensaje, opciones: copia(opciones) });
      const lista = falso.guion.confirmaciones || [];
      return Promise.resolve(lista.length ? lista.shift() : false);
    },
    abrirDireccion(url) {
      falso.direcciones.push(url);
      if (falso.guion.sinNavegador) return Promise.reject('No se pudo abrir la dirección: no hay ninguna aplicación para https');
      return Promise.resolve();
    },
    notificar(texto) {
      falso.notificaciones.push(texto);
      return Promise.resolve(!falso.guion.ventanaActiva);
    },
  };
  window.__falso = falso;
}

module.exports = { instalarFalso };
