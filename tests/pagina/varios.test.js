'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto, GB } = require('./entorno');
const { CATALOGO, VSOS, KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const TITULO = 'Vorlane USB';
const CHICO = { id: 'sde', nombre: 'Pendrive chico', tamano: 4 * GB, detalle: 'USB · /dev/sde' };
const GRANDE = { id: 'sdd', nombre: 'Disco de respaldo', tamano: 2000 * 1000 ** 3, detalle: 'Disco sdd' };
const OPCIONES = { titulo: 'Borrar los pendrives', tipo: 'warning', aceptar: 'Borrar y preparar', cancelar: 'Cancelar' };

// The pendrive screen as the user sees it: the «Varios a la vez» box and each entry of the list.
function pantallaDePendrives(p) {
  return p.pagina.evaluate(() => ({
    varios: !document.getElementById('fila-varios').hidden,
    entradas: [...document.querySelectorAll('#lista-discos .disco')].map((d) => {
      const caja = d.querySelector('input');
      return `${d.querySelector('b').textContent} ${caja.type}${caja.checked ? ' marcado' : ''}${caja.disabled ? ' desactivado' : ''}`;
    }),
    boton: document.getElementById('preparar').textContent + (document.getElementById('preparar').disabled ? ' (desactivado)' : ''),
  }));
}

// The progress screen's rows, one per pendrive.
function filasDeAvance(p) {
  return p.pagina.locator('#avance-discos .avance-disco').evaluateAll((fs) => fs.map((f) => ({
    nombre: f.querySelector('b').textContent,
    etapa: f.querySelector('.etapa').textContent,
    ancho: f.querySelector('.relleno').style.width,
    texto: f.querySelector('.nota').textContent,
  })));
}

// The final screen of a run on several pendrives.
function finDeVarios(p) {
  return p.pagina.evaluate(() => {
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      pantalla: [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join(' '),
      titulo: document.getElementById('varios-titulo').textContent,
      lista: [...document.querySelectorAll('#varios-lista li')].map((li) => li.querySelector('.texto').textContent +
        (li.querySelector('button') ? ' [' + li.querySelector('button').textContent + ']' : '')),
      botones: ['reintentar', 'misma-imagen', 'otra-vez'].filter(visible),
      unSoloPendrive: visible('fin-error') || visible('fin-titulo') || visible('fin-expulsar'),
    };
  });
}

// Chooses the catalog card, turns on «Varios a la vez» and ticks the disks at `posiciones`.
async function marcarVarios(p, tarjeta, cuantos, posiciones) {
  await p.pagina.locator(tarjeta).first().click();
  await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), cuantos);
  await p.click('#varios');
  for (const i of posiciones) await p.pagina.locator('#lista-discos .disco input').nth(i).check();
}

describe('varios pendrives a la vez', () => {
  it('confirma nombrándolos, hace un solo preparar con discos, una barra por pendrive y la lista final', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), hay_espacio: valor(false), preparar: PENDIENTE, expulsar: valor(null) },
      confirmaciones: [true],
    });
    await marcarVarios(p, '#lista-vsos .tarjeta', 2, [0, 1]);
    assert.deepEqual(await pantallaDePendrives(p), {
      varios: true,
      entradas: ['Kingston DataTraveler · 16 GB checkbox marcado', 'SanDisk Cruzer · 8,0 GB checkbox marcado'],
      boton: 'Preparar 2 pendrives',
    });
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    assert.deepEqual(await p.registro('preguntas'), [{
      mensaje: 'Se borrará TODO lo que hay en estos 2 pendrives:\n• «Kingston DataTraveler» (16 GB, USB · /dev/sdb)\n' +
        '• «SanDisk Cruzer» (8,0 GB, USB · /dev/sdc)\n\n¿Continuar?',
      opciones: OPCIONES,
    }]);
    assert.deepEqual(await p.llamadas('preparar'), [{ modo: 'copia', origen: VSOS.url, discos: ['sdb', 'sdc'], sha256: VSOS.sha256 }]);
    assert.equal(await p.texto('#avance-titulo'), 'Esperando el permiso de administrador…');

    // Each record feeds its own pendrive's row; the window's title shows their mean.
    await p.progreso({ disco: 'sdb', etapa: 'escribiendo', hecho: GB, total: 4 * GB });
    await p.progreso({ disco: 'sdc', etapa: 'preparando', texto: 'Preparando el pendrive…' });
    assert.equal(await p.texto('#avance-titulo'), 'Preparando 2 pendrives a la vez…');
    assert.equal(await p.visible('.barra >> nth=0'), false);
    await p.esperar(() => p.pagina.title(), '12 % · ' + TITULO);
    await p.progreso({ disco: 'sdc', etapa: 'escribiendo', hecho: 3 * GB, total: 4 * GB });
    await p.esperar(() => p.pagina.title(), '50 % · ' + TITULO);
    await p.progreso({ disco: 'sdb', etapa: 'verificando', hecho: 2 * GB, total: 4 * GB });
    assert.deepEqual(await filasDeAvance(p), [
      { nombre: 'Kingston DataTraveler · 16 GB', etapa: 'Verificando el pendrive', ancho: '50%', texto: '50 % · 2,0 GB de 4,0 GB' },
      { nombre: 'SanDisk Cruzer · 8,0 GB', etapa: 'Grabando en el pendrive', ancho: '75%', texto: '75 % · 3,0 GB de 4,0 GB' },
    ]);
    // A failed pendrive leaves the mean; a ready one counts whole.
    await p.progreso({ disco: 'sdc', etapa: 'error', texto: 'El pendrive ya no está conectado.' });
    await p.esperar(() => p.pagina.title(), '50 % · ' + TITULO);
    await p.progreso({ disco: 'sdb', etapa: 'listo', texto: '' });
    await p.esperar(() => p.pagina.title(), '100 % · ' + TITULO);
    assert.deepEqual((await filasDeAvance(p)).map((f) => f.texto), ['Listo', 'El pendrive ya no está conectado.']);
    await p.progreso({ etapa: 'listo', texto: '1 de 2 pendrives listos' });
    await p.resolver('preparar', valor(null));

    await p.esperar(() => finDeVarios(p), {
      pantalla: 'paso-fin',
      titulo: '1 de 2 pendrives listos',
      lista: ['Kingston DataTraveler · 16 GBListo [Expulsar el pendrive]', 'SanDisk Cruzer · 8,0 GBEl pendrive ya no está conectado. [Dejar el pendrive como nuevo]'],
      botones: ['reintentar', 'misma-imagen', 'otra-vez'],
      unSoloPendrive: false,
    });
    assert.equal(await p.pagina.title(), TITULO);
    assert.equal(await p.texto('#varios-instalar'), 'Ya puedes usar los pendrives listos para instalar Vorlane Studio OS 2.0.');
    assert.deepEqual(await p.registro('notificaciones'), ['1 de 2 pendrives listos']);

    await p.click('#varios-lista li:first-child button');
    await p.esperar(() => p.texto('#varios-lista li:first-child .nota'), 'Ya puedes retirar el pendrive.');
    assert.deepEqual(await p.llamadas('expulsar'), [{ disco: 'sdb' }]);
    await p.cerrar();
  });

  it('cada fila muestra el reintento de una conexión perdida mientras se descarga y graba', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), hay_espacio: valor(false), preparar: PENDIENTE },
      confirmaciones: [true],
    });
    await marcarVarios(p, '#lista-vsos .tarjeta', 2, [0, 1]);
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    const intento = 'Conexión perdida; reintentando (2 de 5)…';
    for (const disco of ['sdb', 'sdc']) await p.progreso({ disco, etapa: 'descargando-grabando', hecho: GB, total: 4 * GB });
    for (const disco of ['sdb', 'sdc']) await p.progreso({ disco, etapa: 'reintentando', texto: intento });
    assert.deepEqual(await filasDeAvance(p), [
      { nombre: 'Kingston DataTraveler · 16 GB', etapa: 'Reconectando con el servidor', ancho: '25%', texto: intento },
      { nombre: 'SanDisk Cruzer · 8,0 GB', etapa: 'Reconectando con el servidor', ancho: '25%', texto: intento },
    ]);
    await p.cerrar();
  });

  it('si ninguno quedó listo, cada uno dice su motivo y el que no tiene uno propio toma el de la corrida', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK, CHICO]), hay_espacio: valor(false), preparar: PENDIENTE },
      confirmaciones: [true],
    });
    await marcarVarios(p, '#lista-vsos .tarjeta', 3, [0, 2, 1]);
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    // In the order of the list, whatever the order of the ticks.
    assert.deepEqual((await p.llamadas('preparar'))[0].discos, ['sdb', 'sdc', 'sde']);
    await p.progreso({ disco: 'sde', etapa: 'error', texto: 'El pendrive es demasiado chico para la imagen.' });
    await p.progreso({ disco: 'sdb', etapa: 'error', texto: 'El pendrive está protegido contra escritura.' });
    await p.resolver('preparar', error('No se pudo iniciar la grabación (código 1): el pendrive puede haber quedado a medio escribir.'));
    await p.esperar(() => finDeVarios(p), {
      pantalla: 'paso-fin',
      titulo: 'Ningún pendrive quedó listo.',
      lista: [
        'Kingston DataTraveler · 16 GBEl pendrive está protegido contra escritura. [Dejar el pendrive como nuevo]',
        'SanDisk Cruzer · 8,0 GBNo se pudo iniciar la grabación (código 1): el pendrive puede haber quedado a medio escribir. [Dejar el pendrive como nuevo]',
        'Pendrive chico · 4,0 GBEl pendrive es demasiado chico para la imagen. [Dejar el pendrive como nuevo]',
      ],
      botones: ['reintentar', 'otra-vez'],
      unSoloPendrive: false,
    });
    assert.equal(await p.visible('#fin-ok'), false);
    assert.deepEqual(await p.registro('notificaciones'), ['Ningún pendrive quedó listo.']);
    await p.cerrar();
  });

  it('cada pendrive cumple la regla del tamaño y cada uno que quizá no es un pendrive se advierte', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, CHICO, GRANDE]) },
      confirmaciones: [false],
    });
    await marcarVarios(p, '#lista-linux .tarjeta', 3, [0, 2]);
    assert.deepEqual(await pantallaDePendrives(p), {
      varios: true,
      entradas: ['Kingston DataTraveler · 16 GB checkbox marcado', 'Pendrive chico · 4,0 GB checkbox desactivado', 'Disco de respaldo · 1863 GB checkbox marcado'],
      boton: 'Preparar 2 pendrives',
    });
    assert.equal(await p.pagina.locator('#preparar').evaluate((b) => b.classList.contains('peligro')), true);
    await p.click('#preparar');
    await p.esperar(async () => (await p.registro('preguntas')).length, 1);
    const [pregunta] = await p.registro('preguntas');
    assert.equal(pregunta.mensaje, 'Se borrará TODO lo que hay en estos 2 pendrives:\n• «Kingston DataTraveler» (16 GB, USB · /dev/sdb)\n' +
      '• «Disco de respaldo» (1863 GB, Disco sdd)\n\n«Disco de respaldo»: Este disco tiene 1863 GB. ¿Seguro que es el pendrive?\n\n¿Continuar?');
    assert.equal(await p.pantalla(), 'paso-pendrive');
    assert.deepEqual(await p.llamadas('preparar'), []);

    // Clearing one tick and then another leaves the button as with no choice.
    await p.pagina.locator('#lista-discos .disco input').nth(0).uncheck();
    assert.equal((await pantallaDePendrives(p)).boton, 'Preparar pendrive');
    await p.pagina.locator('#lista-discos .disco input').nth(2).uncheck();
    assert.equal((await pantallaDePendrives(p)).boton, 'Preparar pendrive (desactivado)');
    await p.cerrar();
  });

  it('la casilla no está para dejar el pendrive como nuevo, y encenderla o apagarla conserva lo elegido', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]) } });
    await p.click('.tarjeta[data-tipo="formatear"]');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    assert.deepEqual(await pantallaDePendrives(p), {
      varios: false,
      entradas: ['Kingston DataTraveler · 16 GB radio', 'SanDisk Cruzer · 8,0 GB radio'],
      boton: 'Dejar como nuevo (desactivado)',
    });

    await p.click('#volver-1');
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    assert.equal((await pantallaDePendrives(p)).varios, true);
    await p.click('.disco:nth-child(2)');
    await p.click('#varios');
    assert.deepEqual((await pantallaDePendrives(p)).entradas, ['Kingston DataTraveler · 16 GB checkbox', 'SanDisk Cruzer · 8,0 GB checkbox marcado']);
    await p.pagina.locator('#lista-discos .disco input').nth(0).check();
    // Two ticked are not one choice: turned off, nothing stays chosen.
    await p.click('#varios');
    assert.deepEqual(await pantallaDePendrives(p), {
      varios: true,
      entradas: ['Kingston DataTraveler · 16 GB radio', 'SanDisk Cruzer · 8,0 GB radio'],
      boton: 'Preparar pendrive (desactivado)',
    });
    await p.cerrar();
  });

  it('con un solo pendrive marcado todo es como con uno', async () => {
    const ruta = 'C:\\ISO\\Win11.iso';
    const p = await entorno.abrir({
      comandos: { catalogo: error('sin red'), tamano_archivo: valor(5 * GB), tipo_imagen: valor('iso9660'), listar_discos: valor([KINGSTON, SANDISK]), preparar: PENDIENTE },
      archivos: [ruta],
      confirmaciones: [true],
    });
    await marcarVarios(p, '.tarjeta[data-tipo="windows"]', 2, [0]);
    assert.equal((await pantallaDePendrives(p)).boton, 'Preparar pendrive');
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    assert.deepEqual(await p.registro('preguntas'), [{
      mensaje: 'Se borrará TODO lo que hay en «Kingston DataTraveler» (16 GB, USB · /dev/sdb).\n\n¿Continuar?',
      opciones: { ...OPCIONES, titulo: 'Borrar el pendrive' },
    }]);
    assert.deepEqual(await p.llamadas('preparar'), [{ modo: 'windows', origen: ruta, disco: 'sdb', sha256: null }]);
    await p.progreso({ etapa: 'copiando', hecho: GB, total: 4 * GB });
    assert.equal(await p.texto('#avance-titulo'), 'Copiando archivos al pendrive…');
    assert.equal(await p.visible('#avance-discos'), false);
    await p.resolver('preparar', valor(null));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.visible('#fin-varios'), false);
    assert.equal(await p.texto('#fin-titulo'), '✓ ¡Pendrive listo!');
    assert.equal(await p.visible('#fin-titulo'), true);
    assert.equal(await p.visible('#fin-expulsar'), true);
    await p.cerrar();
  });
});

describe('el final honesto con varios pendrives', () => {
  const A_MEDIAS = 'Quedó a medio grabar: así no sirve para arrancar ni para guardar archivos. Vuelve a prepararlo, o déjalo como nuevo.';
  const MAS_CHICO = 'El pendrive es más chico que la ISO.';
  const DESCONECTADO = 'Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.';
  const CORTE = 'No se pudo descargar: Se cortó la conexión con el servidor. Vuelve a intentarlo: seguirá desde donde iba.';
  const MEDIO = 'Grabación cancelada: el pendrive quedó a medio escribir; vuelve a prepararlo antes de usarlo.';

  // Each pendrive's row on the final screen: its text, whether it says it is half-written, its buttons.
  const filas = (p) => p.pagina.locator('#varios-lista li').evaluateAll((ls) => ls.map((li) => ({
    estado: li.querySelector('.estado').textContent,
    aMedias: [...li.querySelectorAll('.nota')].some((n) => n.textContent.startsWith('Quedó a medio grabar')),
    botones: [...li.querySelectorAll('button')].map((b) => b.textContent),
  })));

  it('dice por pendrive cuál quedó a medio grabar, y «Reintentar» vuelve solo sobre los que pueden salir bien', async () => {
    const TERCERO = { id: 'sdf', nombre: 'Verbatim Store', tamano: 32 * GB, detalle: 'USB · /dev/sdf' };
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK, TERCERO]), hay_espacio: valor(false), preparar: PENDIENTE },
      confirmaciones: [true, true],
    });
    await marcarVarios(p, '#lista-vsos .tarjeta', 3, [0, 1, 2]);
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.progreso({ disco: 'sdb', etapa: 'escribiendo', hecho: GB, total: 4 * GB });
    await p.progreso({ disco: 'sdb', etapa: 'error', texto: CORTE });
    await p.progreso({ disco: 'sdc', etapa: 'error', texto: MAS_CHICO });
    await p.progreso({ disco: 'sdf', etapa: 'error', texto: DESCONECTADO });
    await p.resolver('preparar', error('Ningún pendrive quedó listo.'));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.texto('#varios-titulo'), 'Ningún pendrive quedó listo.');
    assert.deepEqual(await filas(p), [
      { estado: CORTE, aMedias: true, botones: ['Dejar el pendrive como nuevo'] },
      { estado: MAS_CHICO, aMedias: true, botones: ['Dejar el pendrive como nuevo'] },
      { estado: DESCONECTADO, aMedias: false, botones: [] },
    ]);
    assert.equal(await p.pagina.locator('#varios-lista li .nota').first().textContent(), A_MEDIAS);
    assert.equal(await p.visible('#reintentar'), true);
    await p.pagina.screenshot({ path: rutaArtefacto('varios-a-medias.png'), fullPage: true, animations: 'disabled' });

    // The pendrive too small for the image is left out of the new attempt.
    await p.click('#reintentar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 2);
    const [, pregunta] = await p.registro('preguntas');
    assert.match(pregunta.mensaje, /^Se borrará TODO lo que hay en estos 2 pendrives:\n• «Kingston DataTraveler»[^\n]*\n• «Verbatim Store»/);
    assert.deepEqual((await p.llamadas('preparar'))[1].discos, ['sdb', 'sdf']);
    await p.cerrar();
  });

  it('sin nada que un nuevo intento arregle no ofrece «Reintentar»', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), hay_espacio: valor(false), preparar: PENDIENTE },
      confirmaciones: [true],
    });
    await marcarVarios(p, '#lista-vsos .tarjeta', 2, [0, 1]);
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.progreso({ disco: 'sdb', etapa: 'listo', texto: '' });
    await p.progreso({ disco: 'sdc', etapa: 'error', texto: 'Este pendrive dice tener 8,0 GB pero no guarda datos más allá de 1,0 GB: parece falsificado.' });
    await p.resolver('preparar', valor(null));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.visible('#reintentar'), false);
    await p.cerrar();
  });

  it('tras cancelar, el título es neutro y cada pendrive dice cómo quedó; «Dejar como nuevo» trae ese pendrive elegido', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), hay_espacio: valor(false), preparar: PENDIENTE, cancelar: valor(true) },
      confirmaciones: [true],
    });
    await marcarVarios(p, '#lista-vsos .tarjeta', 2, [0, 1]);
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.progreso({ disco: 'sdb', etapa: 'escribiendo', hecho: GB, total: 4 * GB });
    await p.click('#cancelar');
    await p.progreso({ disco: 'sdb', etapa: 'error', texto: MEDIO });
    await p.progreso({ disco: 'sdc', etapa: 'listo', texto: '' });
    await p.resolver('preparar', error(MEDIO));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.texto('#varios-titulo'), 'Grabación cancelada · 1 de 2 pendrives listos');
    assert.deepEqual(await filas(p), [
      { estado: MEDIO, aMedias: true, botones: ['Dejar el pendrive como nuevo'] },
      { estado: 'Listo', aMedias: false, botones: ['Expulsar el pendrive'] },
    ]);
    assert.equal(await p.visible('#reintentar'), true);
    await p.pagina.screenshot({ path: rutaArtefacto('varios-cancelada.png'), fullPage: true, animations: 'disabled' });
    await p.click('#varios-lista li:first-child button');
    await p.esperar(() => pantallaDePendrives(p), {
      varios: false,
      entradas: ['Kingston DataTraveler · 16 GB radio marcado', 'SanDisk Cruzer · 8,0 GB radio'],
      boton: 'Dejar como nuevo',
    });
    await p.cerrar();
  });
});
