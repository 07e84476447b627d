'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador } = require('./entorno');
const { CATALOGO, KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const PREGUNTA = {
  mensaje: 'Se borrará TODO lo que hay en «Kingston DataTraveler» (16 GB, USB · /dev/sdb). Quedará vacío, para guardar archivos.\n\n¿Continuar?',
  opciones: { titulo: 'Borrar el pendrive', tipo: 'warning', aceptar: 'Borrar y dejar como nuevo', cancelar: 'Cancelar' },
};

// Screen 4 as the user sees it.
function vistaDelFin(p) {
  return p.pagina.evaluate(() => {
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      pantalla: [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join(' '),
      ok: visible('fin-ok'),
      formateado: visible('fin-formateado'),
      error: visible('fin-error'),
      errorTexto: document.getElementById('error-texto').textContent,
      reintentar: visible('reintentar'),
    };
  });
}

const FIN_FORMATEADO = { pantalla: 'paso-fin', ok: false, formateado: true, error: false, errorTexto: '', reintentar: false };

async function comandosDeEscritura(p) {
  const llamadas = await p.pagina.evaluate(() => window.__falso.llamadas);
  return llamadas.filter((l) => ['tamano_archivo', 'hay_espacio', 'descargar', 'preparar'].includes(l.comando));
}

// Chooses the card and waits for the disk list.
async function elegirFormatear(p, discos) {
  await p.click('.tarjeta[data-tipo="formatear"]');
  await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), discos);
}

describe('dejar el pendrive como nuevo', () => {
  it('la tarjeta lleva a elegir el pendrive, confirma, muestra el avance y termina en su propia pantalla', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK]), preparar: PENDIENTE },
      confirmaciones: [true],
    });
    assert.equal(await p.texto('.tarjeta[data-tipo="formatear"] b'), 'Dejar el pendrive como nuevo');
    await elegirFormatear(p, 2);
    assert.equal(await p.pantalla(), 'paso-pendrive');
    assert.equal(await p.texto('#elegido'), 'Vas a dejar el pendrive como nuevo: quedará vacío, para guardar archivos.');
    assert.equal(await p.texto('#preparar'), 'Dejar como nuevo');
    // No image, so no pendrive is too small.
    assert.equal(await p.pagina.locator('#lista-discos .disco.chico').count(), 0);

    await p.click('.disco:first-child');
    await p.click('#preparar');
    await p.esperar(() => p.registro('preguntas'), [PREGUNTA]);
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    assert.equal(await p.texto('#avance-titulo'), 'Esperando el permiso de administrador…');

    await p.progreso({ etapa: 'preparando', texto: 'Borrando y formateando el pendrive…' });
    assert.equal(await p.texto('#avance-titulo'), 'Preparando el pendrive…');
    assert.equal(await p.texto('#avance-texto'), 'Borrando y formateando el pendrive…');
    await p.progreso({ etapa: 'terminando', texto: 'Terminando de formatear (no lo desconectes)…' });
    assert.equal(await p.texto('#avance-texto'), 'Terminando de formatear (no lo desconectes)…');

    await p.resolver('preparar', valor(null));
    await p.esperar(() => vistaDelFin(p), FIN_FORMATEADO);
    assert.equal(await p.texto('#fin-formateado p'), 'Quedó vacío, con el nombre PENDRIVE: ya puedes guardar archivos en él.');
    // Only the helper is started, without an image and without asking for room or a download.
    assert.deepEqual(await comandosDeEscritura(p), [{ comando: 'preparar', argumentos: { modo: 'formatear', disco: 'sdb' } }]);
    await p.cerrar();
  });

  it('rechazar la pregunta no toca nada', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]) }, confirmaciones: [false] });
    await elegirFormatear(p, 1);
    await p.click('.disco');
    await p.click('#preparar');
    await p.esperar(async () => (await p.registro('preguntas')).length, 1);
    assert.equal(await p.pantalla(), 'paso-pendrive');
    assert.deepEqual(await comandosDeEscritura(p), []);
    await p.cerrar();
  });

  it('un fallo muestra su texto, y "Reintentar" vuelve a preguntar y a formatear', async () => {
    const texto = 'No se pudo borrar el pendrive (¿hay una ventana o programa usándolo?). parted falló: Error';
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), preparar: error(texto) },
      confirmaciones: [true, true],
    });
    await elegirFormatear(p, 1);
    await p.click('.disco');
    await p.click('#preparar');
    await p.esperar(() => vistaDelFin(p), { pantalla: 'paso-fin', ok: false, formateado: false, error: true, errorTexto: texto, reintentar: true });

    await p.pagina.evaluate(() => { window.__falso.guion.comandos.preparar = { valor: null }; });
    await p.click('#reintentar');
    await p.esperar(() => vistaDelFin(p), { ...FIN_FORMATEADO, errorTexto: texto });
    assert.deepEqual(await p.registro('preguntas'), [PREGUNTA, PREGUNTA]);
    await p.cerrar();
  });

  it('después, una imagen vuelve a prepararse como siempre', async () => {
    const ruta = '/home/ana/otra.iso';
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), tamano_archivo: valor(1024), preparar: valor(null) },
      archivos: [ruta],
      confirmaciones: [true, true],
    });
    await elegirFormatear(p, 1);
    await p.click('.disco');
    await p.click('#preparar');
    await p.esperar(() => vistaDelFin(p), FIN_FORMATEADO);

    await p.click('#otra-vez');
    await p.click('.tarjeta[data-tipo="archivo"]');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 1);
    assert.equal(await p.texto('#preparar'), 'Preparar pendrive');
    assert.equal(await p.texto('#elegido'), 'Vas a preparar: otra.iso (1 KB)');
    await p.click('.disco');
    await p.click('#preparar');
    await p.esperar(() => vistaDelFin(p), { pantalla: 'paso-fin', ok: true, formateado: false, error: false, errorTexto: '', reintentar: false });
    const [, segunda] = await p.registro('preguntas');
    assert.equal(segunda.opciones.aceptar, 'Borrar y preparar');
    assert.deepEqual((await comandosDeEscritura(p)).at(-1), { comando: 'preparar', argumentos: { modo: 'copia', origen: ruta, disco: 'sdb', sha256: null } });
    await p.cerrar();
  });
});
