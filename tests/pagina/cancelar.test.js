'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador } = require('./entorno');
const { CATALOGO, KINGSTON, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const DESCARGADO = '/home/ana/Descargas/Vorlane USB/vsos-2.0.iso';
const A_MEDIAS = 'Grabación cancelada: el pendrive quedó a medio escribir; vuelve a prepararlo antes de usarlo.';
const SIN_TOCAR = 'Grabación cancelada: no se tocó el pendrive.';
const DESCARGA_CANCELADA = 'Descarga cancelada: la próxima vez seguirá desde donde iba.';

async function prepararVsos(p) {
  await p.pagina.locator('#lista-vsos .tarjeta').first().click();
  await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 1);
  await p.click('.disco');
  await p.click('#preparar');
}

const boton = (p) => p.pagina.locator('#cancelar').evaluate((b) => ({ texto: b.textContent, desactivado: b.disabled }));
const errorMostrado = (p) => p.pagina.evaluate(() => ({
  pantalla: [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join(' '),
  texto: document.getElementById('error-texto').textContent,
  reintentar: !document.getElementById('reintentar').hidden,
}));
const comandos = async (p) => (await p.comandosLlamados()).filter((c) => ['hay_espacio', 'descargar', 'preparar', 'cancelar'].includes(c));

describe('cancelar desde la pantalla de avance', () => {
  it('durante la grabación pide parar y muestra lo que dice el ayudante', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(true), descargar: valor(DESCARGADO), preparar: PENDIENTE, cancelar: valor(true) },
      confirmaciones: [true],
    });
    await prepararVsos(p);
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    assert.ok(await p.visible('#cancelar'));
    assert.deepEqual(await boton(p), { texto: 'Cancelar', desactivado: false });
    await p.progreso({ etapa: 'escribiendo', hecho: 10, total: 100 });
    await p.click('#cancelar');
    await p.esperar(() => boton(p), { texto: 'Cancelando…', desactivado: true });
    await p.resolver('preparar', error(A_MEDIAS));
    await p.esperar(() => errorMostrado(p), { pantalla: 'paso-fin', texto: A_MEDIAS, reintentar: true });
    assert.deepEqual(await comandos(p), ['hay_espacio', 'descargar', 'preparar', 'cancelar']);
    await p.cerrar();
  });

  it('durante la descarga la detiene y no graba nada', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(true), descargar: PENDIENTE, cancelar: valor(true) },
      confirmaciones: [true],
    });
    await prepararVsos(p);
    await p.esperar(async () => (await p.llamadas('descargar')).length, 1);
    await p.click('#cancelar');
    await p.esperar(async () => (await p.llamadas('cancelar')).length, 1);
    await p.resolver('descargar', error(DESCARGA_CANCELADA));
    await p.esperar(() => errorMostrado(p), { pantalla: 'paso-fin', texto: DESCARGA_CANCELADA, reintentar: true });
    assert.deepEqual(await comandos(p), ['hay_espacio', 'descargar', 'cancelar']);
    await p.cerrar();
  });

  it('un paso que aún no empezó no empieza, y el pedido se repite hasta que alguien lo toma', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: PENDIENTE, descargar: valor(DESCARGADO), preparar: valor(null), cancelar: valor(false) },
      confirmaciones: [true],
    });
    await prepararVsos(p);
    await p.esperar(async () => (await p.llamadas('hay_espacio')).length, 1);
    await p.click('#cancelar');
    // Nothing native runs that could take the request: it is asked again meanwhile.
    await p.esperar(async () => (await p.llamadas('cancelar')).length >= 2, true);
    await p.resolver('hay_espacio', valor(true));
    await p.esperar(() => errorMostrado(p), { pantalla: 'paso-fin', texto: SIN_TOCAR, reintentar: true });
    const vistos = await comandos(p);
    assert.ok(!vistos.includes('descargar') && !vistos.includes('preparar'), vistos.join(' '));
    // Once the run is over, no more requests go out.
    const pedidos = (await p.llamadas('cancelar')).length;
    await new Promise((r) => setTimeout(r, 700));
    assert.equal((await p.llamadas('cancelar')).length, pedidos);
    await p.cerrar();
  });

  it('un nuevo intento empieza con el botón de cancelar listo otra vez', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(true), descargar: valor(DESCARGADO), preparar: PENDIENTE, cancelar: valor(true) },
      confirmaciones: [true, true],
    });
    await prepararVsos(p);
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.click('#cancelar');
    await p.resolver('preparar', error(A_MEDIAS));
    await p.esperar(async () => (await errorMostrado(p)).pantalla, 'paso-fin');
    await p.click('#reintentar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 2);
    assert.deepEqual(await boton(p), { texto: 'Cancelar', desactivado: false });
    await p.resolver('preparar', valor(null));
    await p.esperar(async () => p.visible('#fin-ok'), true);
    await p.cerrar();
  });
});
