'use strict';
// What the page does with the kind of file chosen (command tipo_imagen): an empty file, and a file
// that is no CD/DVD image on the Windows card, go no further; a file that is no known image is
// written only after a confirmation that says so, and its result screen gives no boot steps.
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador } = require('./entorno');
const { KINGSTON, valor, error } = require('./datos');

const entorno = usarNavegador();
const NO_ARRANCABLE = 'Este archivo no parece una imagen de disco arrancable: no es una ISO ni una imagen de ' +
  'disco. Si lo grabas, el pendrive no servirá para arrancar un computador ni para instalar un sistema.';
const BORRAR = 'Se borrará TODO lo que hay en «Kingston DataTraveler» (16 GB, USB · /dev/sdb).\n\n¿Continuar?';
const OPCIONES = { titulo: 'Borrar el pendrive', tipo: 'warning', aceptar: 'Borrar y preparar', cancelar: 'Cancelar' };
const TARJETA = { copia: '.tarjeta[data-tipo="archivo"]', windows: '.tarjeta[data-tipo="windows"]' };

function abrirCon(ruta, tipo) {
  return entorno.abrir({
    comandos: { catalogo: error('sin red'), tamano_archivo: valor(ruta.endsWith('vacia.iso') ? 0 : 4096), tipo_imagen: tipo, listar_discos: valor([KINGSTON]), preparar: valor(null) },
    archivos: [ruta],
    confirmaciones: [true],
  });
}

describe('un archivo que no se puede grabar no pasa de la elección', () => {
  const casos = [
    {
      caso: 'un archivo vacío',
      modo: 'copia',
      ruta: '/home/ana/Descargas/vacia.iso',
      tipo: 'vacia',
      texto: '«vacia.iso» está vacío (0 bytes): no es una imagen que se pueda grabar. Si es una descarga, se cortó; vuelve a descargarla.',
    },
    {
      caso: 'un archivo vacío como ISO de Windows',
      modo: 'windows',
      ruta: 'C:\\ISO\\vacia.iso',
      tipo: 'vacia',
      texto: '«vacia.iso» está vacío (0 bytes): no es una imagen que se pueda grabar. Si es una descarga, se cortó; vuelve a descargarla.',
    },
    ...['desconocida', 'mbr', 'gpt', 'xz', 'zip'].map((tipo) => ({
      caso: `un archivo ${tipo} como ISO de Windows`,
      modo: 'windows',
      ruta: 'C:\\ISO\\win.img',
      tipo,
      texto: '«win.img» no es una ISO, así que no puede ser la de Windows. Para otros sistemas elige «Otro archivo ISO».',
    })),
  ];
  for (const c of casos) {
    it(c.caso, async () => {
      const p = await abrirCon(c.ruta, valor(c.tipo));
      await p.click(TARJETA[c.modo]);
      await p.esperar(() => p.visible('#archivo-rechazado'), true);
      assert.equal(await p.texto('#archivo-rechazado'), c.texto);
      assert.equal(await p.pantalla(), 'paso-sistema');
      assert.deepEqual(await p.llamadas('tipo_imagen'), [{ ruta: c.ruta }]);
      assert.deepEqual((await p.comandosLlamados()).filter((n) => n === 'listar_discos' || n === 'preparar'), []);
      await p.cerrar();
    });
  }

  it('el aviso se va al elegir después un archivo que sirve', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: error('sin red'), tamano_archivo: valor(0), tipo_imagen: [valor('vacia'), valor('iso9660')], listar_discos: valor([KINGSTON]) },
      archivos: ['/tmp/vacia.iso', '/tmp/buena.iso'],
    });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.visible('#archivo-rechazado'), true);
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pantalla(), 'paso-pendrive');
    assert.equal(await p.pagina.locator('#archivo-rechazado').evaluate((e) => e.hidden), true);
    assert.equal(await p.texto('#elegido'), 'Vas a preparar: buena.iso');
    await p.cerrar();
  });
});

// Screen 4 after a successful run: the heading and which texts are shown.
function finDeGrabacion(p) {
  return p.pagina.evaluate(() => {
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      titulo: document.getElementById('fin-titulo').textContent,
      instalar: visible('fin-instalar'),
      pasos: visible('fin-pasos'),
      sinArranque: visible('fin-sin-arranque'),
      archivo: document.getElementById('fin-archivo').textContent,
    };
  });
}

describe('la confirmación y el final según lo que es el archivo', () => {
  const IMAGEN = { titulo: '✓ ¡Pendrive listo!', instalar: true, pasos: true, sinArranque: false };
  const casos = [
    { caso: 'una ISO', modo: 'copia', tipo: valor('iso9660'), aviso: false },
    { caso: 'una imagen de disco con GPT', modo: 'copia', tipo: valor('gpt'), aviso: false },
    { caso: 'una imagen comprimida', modo: 'copia', tipo: valor('zstd'), aviso: false },
    { caso: 'una ISO de Windows', modo: 'windows', tipo: valor('udf'), aviso: false },
    { caso: 'un archivo que no se pudo mirar se deja al ayudante', modo: 'copia', tipo: error('Permission denied (os error 13)'), aviso: false },
    { caso: 'un archivo que no es una imagen conocida', modo: 'copia', tipo: valor('desconocida'), aviso: true },
  ];
  for (const c of casos) {
    it(c.caso, async () => {
      const ruta = '/home/ana/informe.pdf';
      const p = await abrirCon(ruta, c.tipo);
      await p.click(TARJETA[c.modo]);
      await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 1);
      await p.click('.disco');
      await p.click('#preparar');
      await p.esperar(() => p.pantalla(), 'paso-fin');
      assert.deepEqual(await p.registro('preguntas'), [{
        mensaje: c.aviso ? NO_ARRANCABLE + '\n\n' + BORRAR : BORRAR,
        opciones: c.aviso ? { ...OPCIONES, aceptar: 'Borrar y grabar igual' } : OPCIONES,
      }]);
      assert.deepEqual(await p.llamadas('preparar'), [{ modo: c.modo, origen: ruta, disco: 'sdb', sha256: null }]);
      const nombre = c.modo === 'windows' ? 'Windows (informe.pdf)' : 'informe.pdf';
      assert.deepEqual(await finDeGrabacion(p), c.aviso
        ? { titulo: '✓ Archivo grabado en el pendrive', instalar: false, pasos: false, sinArranque: true, archivo: nombre }
        : { ...IMAGEN, archivo: nombre });
      await p.cerrar();
    });
  }

  it('después de un archivo desconocido, una ISO vuelve a tener sus pasos de arranque', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: error('sin red'), tamano_archivo: valor(4096), tipo_imagen: [valor('desconocida'), valor('iso9660')], listar_discos: valor([KINGSTON]), preparar: valor(null) },
      archivos: ['/tmp/a.bin', '/tmp/b.iso'],
      confirmaciones: [true, true],
    });
    for (const esperado of [false, true]) {
      await p.click(TARJETA.copia);
      await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 1);
      await p.click('.disco');
      await p.click('#preparar');
      await p.esperar(() => p.pantalla(), 'paso-fin');
      assert.equal(await p.visible('#fin-pasos'), esperado);
      await p.click('#otra-vez');
    }
    await p.cerrar();
  });

  it('rechazar la advertencia no graba nada', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: error('sin red'), tamano_archivo: valor(4096), tipo_imagen: valor('desconocida'), listar_discos: valor([KINGSTON]), preparar: valor(null) },
      archivos: ['/tmp/a.bin'],
      confirmaciones: [false],
    });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 1);
    await p.click('.disco');
    await p.click('#preparar');
    await p.esperar(async () => (await p.registro('preguntas')).length, 1);
    assert.equal(await p.pantalla(), 'paso-pendrive');
    assert.deepEqual(await p.llamadas('preparar'), []);
    await p.cerrar();
  });
});
