'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador } = require('./entorno');
const { CATALOGO, VSOS, KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const DESCARGADO = '/home/ana/Descargas/Vorlane USB/vsos-2.0.iso';
const TITULO = 'Vorlane USB';

const titulo = (p) => p.pagina.title();

async function elegirYPreparar(p, tarjeta) {
  await p.pagina.locator(tarjeta).first().click();
  await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
  await p.click('.disco:first-child');
  await p.click('#preparar');
}

async function comandosDeEscritura(p) {
  const llamadas = await p.pagina.evaluate(() => window.__falso.llamadas);
  return llamadas.filter((l) => ['hay_espacio', 'descargar', 'preparar'].includes(l.comando));
}

describe('el avance en el título de la ventana', () => {
  it('descarga, grabación y verificación ponen su porcentaje; al terminar vuelve el título de siempre', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), hay_espacio: valor(true), descargar: PENDIENTE, tamano_archivo: valor(VSOS.tamano), preparar: PENDIENTE },
      confirmaciones: [true],
    });
    assert.equal(await titulo(p), TITULO);
    await elegirYPreparar(p, '#lista-vsos .tarjeta');
    await p.esperar(async () => (await p.llamadas('descargar')).length, 1);
    assert.equal(await titulo(p), TITULO);

    await p.progreso({ etapa: 'descargando', hecho: 0.34 * VSOS.tamano, total: VSOS.tamano });
    await p.esperar(() => titulo(p), '34 % · ' + TITULO);
    await p.progreso({ etapa: 'verificando', hecho: VSOS.tamano, total: VSOS.tamano });
    await p.esperar(() => titulo(p), '100 % · ' + TITULO);
    await p.resolver('descargar', valor(DESCARGADO));
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);

    // No percentage while there is none to show.
    await p.progreso({ etapa: 'preparando', texto: 'Borrando el pendrive…' });
    await p.esperar(() => titulo(p), TITULO);
    await p.progreso({ etapa: 'escribiendo', hecho: 5, total: 1000 });
    await p.esperar(() => titulo(p), '0 % · ' + TITULO);
    await p.progreso({ etapa: 'escribiendo', hecho: 999, total: 1000 });
    await p.esperar(() => titulo(p), '99 % · ' + TITULO);
    await p.progreso({ etapa: 'verificando', hecho: 500, total: 1000 });
    await p.esperar(() => titulo(p), '50 % · ' + TITULO);

    await p.resolver('preparar', valor(null));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await titulo(p), TITULO);
    // A late record of the finished run leaves the title alone.
    await p.progreso({ etapa: 'escribiendo', hecho: 10, total: 1000 });
    assert.equal(await titulo(p), TITULO);
    await p.cerrar();
  });

  for (const [caso, respuesta] of [['un fallo', error('No se pudo escribir en el pendrive.')], ['una cancelación', error('Grabación cancelada.')]]) {
    it(`tras ${caso} vuelve el título de siempre`, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), tamano_archivo: valor(1000), tipo_imagen: valor('iso9660'), preparar: PENDIENTE, cancelar: valor(true) },
        archivos: ['/home/ana/debian.iso'],
        confirmaciones: [true],
      });
      await elegirYPreparar(p, '.tarjeta[data-tipo="archivo"]');
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      await p.progreso({ etapa: 'escribiendo', hecho: 420, total: 1000 });
      await p.esperar(() => titulo(p), '42 % · ' + TITULO);
      if (caso === 'una cancelación') await p.click('#cancelar');
      await p.resolver('preparar', respuesta);
      await p.esperar(() => p.pantalla(), 'paso-fin');
      assert.equal(await titulo(p), TITULO);
      assert.equal(await p.visible('#misma-imagen'), false);
      await p.cerrar();
    });
  }
});

describe('grabar la misma imagen en otro pendrive', () => {
  it('una imagen descargada se graba de nuevo desde su archivo, sin descargarla otra vez', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), hay_espacio: valor(true), descargar: valor(DESCARGADO), tamano_archivo: valor(VSOS.tamano), preparar: valor(null) },
      confirmaciones: [true, true],
    });
    await elegirYPreparar(p, '#lista-vsos .tarjeta');
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.texto('#misma-imagen'), 'Grabar la misma imagen en otro pendrive');
    assert.equal(await p.visible('#misma-imagen'), true);
    assert.equal(await p.visible('#otra-vez'), true);
    assert.equal(await p.texto('#otra-vez'), 'Preparar otro pendrive');

    await p.click('#misma-imagen');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    assert.equal(await p.pantalla(), 'paso-pendrive');
    assert.equal(await p.texto('#elegido'), 'Vas a preparar: Vorlane Studio OS 2.0 (4,0 GB)');
    await p.click('.disco:nth-child(2)');
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 2);
    assert.deepEqual(await comandosDeEscritura(p), [
      { comando: 'hay_espacio', argumentos: { tamano: VSOS.tamano, nombre: VSOS.archivo } },
      { comando: 'descargar', argumentos: { url: VSOS.url, nombre: VSOS.archivo, sha256: VSOS.sha256 } },
      { comando: 'preparar', argumentos: { modo: 'copia', origen: DESCARGADO, disco: 'sdb', sha256: null } },
      { comando: 'preparar', argumentos: { modo: 'copia', origen: DESCARGADO, disco: 'sdc', sha256: null } },
    ]);
    await p.esperar(() => p.pantalla(), 'paso-fin');
    await p.cerrar();
  });

  it('si el archivo descargado ya no está, la imagen se descarga de nuevo', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), hay_espacio: valor(true), descargar: valor(DESCARGADO), tamano_archivo: [valor(VSOS.tamano), error('No existe el archivo')], preparar: valor(null) },
      confirmaciones: [true, true],
    });
    await elegirYPreparar(p, '#lista-vsos .tarjeta');
    await p.esperar(() => p.pantalla(), 'paso-fin');
    await p.click('#misma-imagen');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    await p.click('.disco:nth-child(2)');
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 2);
    assert.deepEqual((await comandosDeEscritura(p)).map((l) => l.comando), ['hay_espacio', 'descargar', 'preparar', 'hay_espacio', 'descargar', 'preparar']);
    await p.cerrar();
  });

  it('un archivo elegido se graba de nuevo tal cual, con el mismo modo', async () => {
    const ruta = '/home/ana/Win11_ES.iso';
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), tamano_archivo: valor(1000), tipo_imagen: valor('udf'), preparar: valor(null) },
      archivos: [ruta],
      confirmaciones: [true, true],
    });
    await elegirYPreparar(p, '.tarjeta[data-tipo="windows"]');
    await p.esperar(() => p.pantalla(), 'paso-fin');
    await p.click('#misma-imagen');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    assert.equal(await p.texto('#elegido'), 'Vas a preparar: Windows (Win11_ES.iso) (1 KB)');
    await p.click('.disco:nth-child(2)');
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 2);
    assert.deepEqual((await p.llamadas('preparar'))[1], { modo: 'windows', origen: ruta, disco: 'sdc', sha256: null });
    // The file dialog was opened only once.
    assert.equal((await p.registro('dialogos')).length, 1);
    await p.cerrar();
  });

  it('no se ofrece tras dejar un pendrive como nuevo', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), preparar: valor(null) },
      confirmaciones: [true],
    });
    await elegirYPreparar(p, '.tarjeta[data-tipo="formatear"]');
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.visible('#fin-formateado'), true);
    assert.equal(await p.visible('#misma-imagen'), false);
    assert.equal(await p.visible('#otra-vez'), true);
    await p.cerrar();
  });
});
