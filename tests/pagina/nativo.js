'use strict';
// Stand-in for the window's native side one level down from falso.js: the WebKit message channel that
// the real page-side interface (dist/puente.js) posts to. It runs inside the page before that script
// (through addInitScript, so it must not use anything from this file's scope), answers each message as
// the script `guion` says and records every message text in window.__nativo.
//
// guion = {
//   invocar: { comando: respuesta },    // answers of the commands, by name
//   abrirArchivo | preguntar | abrirDireccion: respuesta,
// }
// respuesta = {valor: json} | {error: 'texto'}, sent back as the JSON text the native side writes;
// a message with no prepared answer stays unanswered.
function instalarNativo(guion) {
  const nativo = { guion, mensajes: [] };
  const respuestaPara = (pedido) =>
    pedido.tipo === 'invocar' ? (nativo.guion.invocar || {})[pedido.comando] : nativo.guion[pedido.tipo];
  window.webkit = {
    messageHandlers: {
      vorlane: {
        postMessage(texto) {
          nativo.mensajes.push(texto);
          const respuesta = respuestaPara(JSON.parse(texto));
          return new Promise((resolver) => {
            if (respuesta !== undefined) resolver(JSON.stringify(respuesta));
          });
        },
      },
    },
  };
  window.__nativo = nativo;
}

module.exports = { instalarNativo };
