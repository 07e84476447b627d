'use strict';
// The page-side interface of the bridge (dist/puente.js, the file the window injects), over a stand-in
// of the native message channel: what each call sends, how each answer settles it, how events reach
// the listeners, and that the page cannot replace or change it.
const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { usarNavegador } = require('./entorno');
const { instalarNativo } = require('./nativo');

const PUENTE = path.join(__dirname, '..', '..', 'dist', 'puente.js');
const entorno = usarNavegador();

// The page with the native stand-in and the real interface; `conCanal: false` leaves out the channel.
async function abrir(guion, { conCanal = true } = {}) {
  const contexto = await entorno.navegador.newContext();
  const pagina = await contexto.newPage();
  const errores = [];
  pagina.on('pageerror', (e) => errores.push(e.message));
  if (conCanal) await pagina.addInitScript(instalarNativo, guion);
  await pagina.addInitScript({ path: PUENTE });
  await pagina.goto(entorno.servidor.url + '/index.html');
  return {
    pagina,
    errores,
    mensajes: async () => (await pagina.evaluate(() => window.__nativo.mensajes)).map((m) => JSON.parse(m)),
    cerrar: () => contexto.close(),
  };
}

// Runs `llamada` (text of an expression over window.vorlane) and settles it into {valor} or {error}.
function llamar(p, llamada) {
  return p.pagina.evaluate(
    (texto) =>
      // eslint-disable-next-line no-new-func
      Promise.resolve(new Function('return ' + texto)()).then(
        (valor) => ({ valor: valor === undefined ? 'undefined' : valor }),
        (error) => ({ error }),
      ),
    llamada,
  );
}

test('cada llamada envía un mensaje y toma su respuesta', async () => {
  const casos = [
    {
      llamada: "window.vorlane.invocar('listar_discos')",
      guion: { invocar: { listar_discos: { valor: [{ id: 'sdb' }] } } },
      mensaje: { tipo: 'invocar', comando: 'listar_discos', argumentos: {} },
      resultado: { valor: [{ id: 'sdb' }] },
    },
    {
      llamada: "window.vorlane.invocar('tamano_archivo', { ruta: '/a b.iso' })",
      guion: { invocar: { tamano_archivo: { valor: 4096 } } },
      mensaje: { tipo: 'invocar', comando: 'tamano_archivo', argumentos: { ruta: '/a b.iso' } },
      resultado: { valor: 4096 },
    },
    {
      llamada: "window.vorlane.invocar('catalogo')",
      guion: { invocar: { catalogo: { error: 'No se pudo leer el catálogo' } } },
      mensaje: { tipo: 'invocar', comando: 'catalogo', argumentos: {} },
      resultado: { error: 'No se pudo leer el catálogo' },
    },
    {
      llamada: "window.vorlane.abrirArchivo({ titulo: 'Elige', filtros: [{ nombre: 'ISO', extensiones: ['iso'] }] })",
      guion: { abrirArchivo: { valor: '/home/u/a.iso' } },
      mensaje: { tipo: 'abrirArchivo', titulo: 'Elige', filtros: [{ nombre: 'ISO', extensiones: ['iso'] }] },
      resultado: { valor: '/home/u/a.iso' },
    },
    {
      // Options left out are not sent: the native side puts its own.
      llamada: 'window.vorlane.abrirArchivo()',
      guion: { abrirArchivo: { valor: null } },
      mensaje: { tipo: 'abrirArchivo' },
      resultado: { valor: null },
    },
    {
      llamada: "window.vorlane.preguntar('¿Seguro?', { titulo: 'Borrar', tipo: 'warning', aceptar: 'Sí' })",
      guion: { preguntar: { valor: true } },
      mensaje: { tipo: 'preguntar', mensaje: '¿Seguro?', titulo: 'Borrar', aceptar: 'Sí' },
      resultado: { valor: true },
    },
    {
      // Only a true answer confirms.
      llamada: "window.vorlane.preguntar('¿Seguro?')",
      guion: { preguntar: { valor: 'true' } },
      mensaje: { tipo: 'preguntar', mensaje: '¿Seguro?' },
      resultado: { valor: false },
    },
    {
      llamada: "window.vorlane.abrirDireccion('https://vorlane.example/soporte')",
      guion: { abrirDireccion: { valor: null } },
      mensaje: { tipo: 'abrirDireccion', url: 'https://vorlane.example/soporte' },
      resultado: { valor: 'undefined' },
    },
    {
      llamada: "window.vorlane.abrirDireccion('http://vorlane.example')",
      guion: { abrirDireccion: { error: 'Solo se abren direcciones https://' } },
      mensaje: { tipo: 'abrirDireccion', url: 'http://vorlane.example' },
      resultado: { error: 'Solo se abren direcciones https://' },
    },
    {
      llamada: "window.vorlane.notificar('¡Pendrive listo!')",
      guion: { notificar: { valor: true } },
      mensaje: { tipo: 'notificar', texto: '¡Pendrive listo!' },
      resultado: { valor: true },
    },
    {
      // Only a true answer means it was shown.
      llamada: 'window.vorlane.notificar(5)',
      guion: { notificar: { valor: 'true' } },
      mensaje: { tipo: 'notificar', texto: '5' },
      resultado: { valor: false },
    },
  ];
  for (const c of casos) {
    const p = await abrir(c.guion);
    const antes = (await p.mensajes()).length;
    assert.deepEqual(await llamar(p, c.llamada), c.resultado, c.llamada);
    const mensajes = await p.mensajes();
    assert.equal(mensajes.length, antes + 1, c.llamada);
    assert.deepEqual(mensajes.at(-1), c.mensaje, c.llamada);
    assert.deepEqual(p.errores, [], c.llamada);
    await p.cerrar();
  }
});

test('los eventos llegan en orden a sus oyentes, aunque uno falle', async () => {
  const p = await abrir({});
  await p.pagina.evaluate(() => {
    window.__oidos = [];
    window.vorlane.escuchar('progreso', (d) => window.__oidos.push(['a', d.etapa]));
    window.vorlane.escuchar('progreso', () => {
      throw new Error('oyente roto');
    });
    window.vorlane.escuchar('progreso', (d) => window.__oidos.push(['b', d.etapa]));
    window.vorlane.escuchar('otro', (d) => window.__oidos.push(['otro', d]));
  });
  // The form the native side evaluates (guion_evento), with a line separator in a text.
  await p.pagina.evaluate('window.vorlane._entregar("progreso", {"etapa":"borrando","texto":"a\\u2028b"});');
  await p.pagina.evaluate('window.vorlane._entregar("progreso", {"etapa":"copiando"});');
  await p.pagina.evaluate('window.vorlane._entregar("nadie", {});');
  assert.deepEqual(await p.pagina.evaluate(() => window.__oidos), [
    ['a', 'borrando'],
    ['b', 'borrando'],
    ['a', 'copiando'],
    ['b', 'copiando'],
  ]);
  assert.deepEqual(p.errores, []);
  await p.cerrar();
});

test('la página no puede cambiar ni sustituir la interfaz', async () => {
  const p = await abrir({});
  const vista = await p.pagina.evaluate(() => {
    const original = window.vorlane;
    try {
      window.vorlane = { invocar: () => 'falsa' };
    } catch {}
    try {
      window.vorlane.invocar = () => 'falsa';
    } catch {}
    try {
      window.vorlane._entregar = () => 'falsa';
    } catch {}
    return {
      misma: window.vorlane === original,
      congelada: Object.isFrozen(window.vorlane),
      claves: Object.keys(window.vorlane).sort(),
      invocarPropio: window.vorlane.invocar.toString().includes('falsa') === false,
    };
  });
  assert.deepEqual(vista, {
    misma: true,
    congelada: true,
    claves: ['abrirArchivo', 'abrirDireccion', 'escuchar', 'invocar', 'notificar', 'preguntar'],
    invocarPropio: true,
  });
  await p.cerrar();
});

test('sin el canal del lado nativo no se instala nada', async () => {
  const p = await abrir({}, { conCanal: false });
  assert.equal(await p.pagina.evaluate(() => typeof window.vorlane), 'undefined');
  await p.cerrar();
});

test('la página propia habla por el puente real', async () => {
  // The page starts by asking for the catalog; a rejection through the bridge shows its offline notice.
  const p = await abrir({ invocar: { catalogo: { error: 'Sin conexión' } } });
  await p.pagina.locator('#sin-conexion').waitFor({ state: 'visible' });
  assert.deepEqual(await p.mensajes(), [{ tipo: 'invocar', comando: 'catalogo', argumentos: {} }]);
  assert.deepEqual(p.errores, []);
  await p.cerrar();
});
