'use strict';
// Serves the page folder from 127.0.0.1 the way the window does: the same Content-Security-Policy
// header, and the web site's host written into the placeholder of the text files.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const CSP = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
const SITIO = 'vorlane.example';
const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

function servir(carpeta) {
  const raiz = path.resolve(carpeta);
  const servidor = http.createServer((peticion, respuesta) => {
    const camino = decodeURIComponent(new URL(peticion.url, 'http://127.0.0.1').pathname);
    const archivo = path.join(raiz, camino === '/' ? 'index.html' : camino);
    const tipo = TIPOS[path.extname(archivo)];
    if (!archivo.startsWith(raiz + path.sep) || !tipo || !fs.existsSync(archivo)) {
      respuesta.writeHead(404, { 'Content-Security-Policy': CSP });
      respuesta.end();
      return;
    }
    let cuerpo = fs.readFileSync(archivo);
    if (tipo.startsWith('text/')) cuerpo = Buffer.from(cuerpo.toString('utf8').replaceAll('@VORLANE_SITIO@', SITIO));
    respuesta.writeHead(200, { 'Content-Type': tipo, 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
    respuesta.end(cuerpo);
  });
  return new Promise((listo) => {
    servidor.listen(0, '127.0.0.1', () => {
      listo({
        url: `http://127.0.0.1:${servidor.address().port}`,
        cerrar: () => new Promise((hecho) => servidor.close(hecho)),
      });
    });
  });
}

module.exports = { servir, SITIO };
