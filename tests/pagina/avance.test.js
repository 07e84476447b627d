'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador } = require('./entorno');
const { valor } = require('./datos');

const entorno = usarNavegador();
const T0 = Date.UTC(2026, 0, 1);
const MB = 1000 * 1000;

// Screen 3 as the user sees it.
function vistaDelAvance(p) {
  return p.pagina.evaluate(() => ({
    titulo: document.getElementById('avance-titulo').textContent,
    texto: document.getElementById('avance-texto').textContent,
    ancho: document.getElementById('barra').style.width,
    indeterminada: document.querySelector('.barra').classList.contains('indeterminada'),
  }));
}

const escribiendo = (hecho, total) => ({ etapa: 'escribiendo', hecho, total });

// Each case: records delivered at the given milliseconds after T0, then what screen 3 shows.
const casos = [
  {
    caso: 'sin velocidad hasta pasados 2 s de la etapa',
    pasos: [[0, escribiendo(0, 1000 * MB)], [2000, escribiendo(200 * MB, 1000 * MB)]],
    vista: { titulo: 'Grabando en el pendrive…', texto: '20 % · 191 MB de 954 MB', ancho: '20%', indeterminada: false },
  },
  {
    caso: 'velocidad y tiempo restante en segundos después de 2 s',
    pasos: [[0, escribiendo(0, 1000 * MB)], [4000, escribiendo(400 * MB, 1000 * MB)]],
    vista: { titulo: 'Grabando en el pendrive…', texto: '40 % · 381 MB de 954 MB · 95,4 MB/s · faltan 6 s', ancho: '40%', indeterminada: false },
  },
  {
    caso: 'un restante de 5 s justos no se muestra',
    pasos: [[0, escribiendo(0, 900 * MB)], [4000, escribiendo(400 * MB, 900 * MB)]],
    vista: { titulo: 'Grabando en el pendrive…', texto: '44 % · 381 MB de 858 MB · 95,4 MB/s', ancho: '44.4%', indeterminada: false },
  },
  {
    caso: 'un restante de 90 s va en segundos',
    pasos: [[0, escribiendo(0, 9400 * MB)], [4000, escribiendo(400 * MB, 9400 * MB)]],
    vista: { titulo: 'Grabando en el pendrive…', texto: '4 % · 381 MB de 8,8 GB · 95,4 MB/s · faltan 90 s', ancho: '4.3%', indeterminada: false },
  },
  {
    caso: 'un restante de 91 s va en minutos redondeados',
    pasos: [[0, escribiendo(0, 9500 * MB)], [4000, escribiendo(400 * MB, 9500 * MB)]],
    vista: { titulo: 'Grabando en el pendrive…', texto: '4 % · 381 MB de 8,8 GB · 95,4 MB/s · faltan 2 min', ancho: '4.2%', indeterminada: false },
  },
  {
    caso: 'la velocidad cuenta desde lo hecho al empezar la etapa (descarga reanudada)',
    pasos: [[0, { etapa: 'descargando', hecho: 500 * MB, total: 1000 * MB }], [5000, { etapa: 'descargando', hecho: 750 * MB, total: 1000 * MB }]],
    vista: { titulo: 'Descargando…', texto: '75 % · 715 MB de 954 MB · 47,7 MB/s', ancho: '75%', indeterminada: false },
  },
  {
    caso: 'una etapa nueva vuelve a medir desde su primer registro',
    pasos: [
      [0, { etapa: 'descargando', hecho: 0, total: 1000 * MB }],
      [10000, { etapa: 'verificando', hecho: 0, total: 1000 * MB }],
      [13000, { etapa: 'verificando', hecho: 300 * MB, total: 1000 * MB }],
    ],
    vista: { titulo: 'Comprobando que la descarga esté intacta…', texto: '30 % · 286 MB de 954 MB · 95,4 MB/s · faltan 7 s', ancho: '30%', indeterminada: false },
  },
  {
    caso: 'más hecho que el total llena la barra y no más',
    pasos: [[0, escribiendo(1200 * MB, 1000 * MB)]],
    vista: { titulo: 'Grabando en el pendrive…', texto: '100 % · 1,1 GB de 954 MB', ancho: '100%', indeterminada: false },
  },
  {
    caso: 'el ancho de la barra lleva un decimal',
    pasos: [[0, { etapa: 'copiando', hecho: 1, total: 3 }]],
    vista: { titulo: 'Copiando archivos al pendrive…', texto: '33 % · 1 KB de 1 KB', ancho: '33.3%', indeterminada: false },
  },
  {
    caso: 'un aviso pone la barra indeterminada con su texto',
    pasos: [[0, escribiendo(500 * MB, 1000 * MB)], [1000, { etapa: 'preparando', texto: 'Borrando el pendrive…' }]],
    vista: { titulo: 'Preparando el pendrive…', texto: 'Borrando el pendrive…', ancho: '50%', indeterminada: true },
  },
  {
    caso: 'un total 0 pone la barra indeterminada sin texto',
    pasos: [[0, { etapa: 'descargando-grabando', hecho: 5 * MB, total: 0 }]],
    vista: { titulo: 'Descargando y grabando en el pendrive…', texto: '', ancho: '', indeterminada: true },
  },
  {
    caso: 'vuelve a ser determinada con un registro con total',
    pasos: [[0, { etapa: 'dividiendo', texto: 'Dividiendo…' }], [500, { etapa: 'terminando', hecho: 1, total: 2 }]],
    vista: { titulo: 'Terminando de grabar…', texto: '50 % · 1 KB de 1 KB', ancho: '50%', indeterminada: false },
  },
  {
    caso: 'una conexión perdida muestra el intento con la barra indeterminada',
    pasos: [
      [0, { etapa: 'descargando-grabando', hecho: 300 * MB, total: 1000 * MB }],
      [1000, { etapa: 'reintentando', texto: 'Conexión perdida; reintentando (2 de 5)…' }],
    ],
    vista: { titulo: 'Reconectando con el servidor…', texto: 'Conexión perdida; reintentando (2 de 5)…', ancho: '30%', indeterminada: true },
  },
  {
    caso: 'tras reconectar la descarga sigue donde iba',
    pasos: [
      [0, { etapa: 'descargando', hecho: 300 * MB, total: 1000 * MB }],
      [1000, { etapa: 'reintentando', texto: 'Conexión perdida; reintentando (1 de 5)…' }],
      [2000, { etapa: 'descargando', hecho: 400 * MB, total: 1000 * MB }],
    ],
    vista: { titulo: 'Descargando…', texto: '40 % · 381 MB de 954 MB', ancho: '40%', indeterminada: false },
  },
  {
    caso: 'listo, error y etapas desconocidas no cambian nada',
    pasos: [
      [0, escribiendo(250 * MB, 1000 * MB)],
      [100, { etapa: 'listo', texto: '' }],
      [200, { etapa: 'error', texto: 'Algo falló' }],
      [300, { etapa: 'constructor', hecho: 1, total: 1 }],
      [400, { hecho: 1, total: 1 }],
    ],
    vista: { titulo: 'Grabando en el pendrive…', texto: '25 % · 238 MB de 954 MB', ancho: '25%', indeterminada: false },
  },
];

describe('avance', () => {
  for (const { caso, pasos, vista } of casos) {
    it(caso, async () => {
      const p = await entorno.abrir({ comandos: { catalogo: valor(null) } });
      for (const [ms, registro] of pasos) {
        await p.fijarReloj(T0 + ms);
        await p.progreso(registro);
      }
      assert.deepEqual(await vistaDelAvance(p), vista);
      await p.cerrar();
    });
  }
});
