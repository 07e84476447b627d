'use strict';
// Keyboard and screen reader use: where the focus goes, what Escape does, what the progress bar
// and the status texts tell assistive technology, and the action buttons at the smallest window.
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto, GB } = require('./entorno');
const { CATALOGO, KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
// The window's smallest size (the web view fills it).
const VENTANA_MINIMA = { width: 640, height: 560 };

const enfocado = (p) => p.pagina.evaluate(() => document.activeElement.textContent.trim());

async function elegirDiscoYPreparar(p) {
  await p.click('#lista-vsos .tarjeta');
  await p.esperar(() => p.pagina.locator('.disco').count(), 1);
  await p.click('.disco');
  await p.click('#preparar');
}

describe('teclado', () => {
  it('cada pantalla nueva se lleva el foco a su título', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(false), preparar: [PENDIENTE, error('El pendrive ya no está conectado.')] },
      confirmaciones: [true, true],
    });
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(() => enfocado(p), 'Elige el pendrive');
    await p.click('#volver-1');
    await p.esperar(() => enfocado(p), '¿Qué quieres instalar?');
    await elegirDiscoYPreparar(p);
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    assert.equal(await p.pagina.evaluate(() => document.activeElement.id), 'avance-titulo');
    await p.resolver('preparar', valor(null));
    await p.esperar(() => enfocado(p), '✓ ¡Pendrive listo!');
    await p.click('#otra-vez');
    await elegirDiscoYPreparar(p);
    await p.esperar(() => enfocado(p), 'No se pudo preparar el pendrive');
    await p.cerrar();
  });

  // Each case: how to reach a screen, then the screen shown after pressing Escape there.
  const casos = [
    { caso: 'en la elección del pendrive vuelve a la primera pantalla', llegar: (p) => p.click('#lista-vsos .tarjeta'), en: 'paso-pendrive', despues: 'paso-sistema' },
    { caso: 'mientras se graba no hace nada', llegar: elegirDiscoYPreparar, en: 'paso-avance', despues: 'paso-avance' },
    { caso: 'en el resultado vuelve a la primera pantalla', llegar: async (p) => { await elegirDiscoYPreparar(p); await p.resolver('preparar', valor(null)); }, en: 'paso-fin', despues: 'paso-sistema' },
    { caso: 'en la primera pantalla no hace nada', llegar: async () => {}, en: 'paso-sistema', despues: 'paso-sistema' },
  ];
  for (const c of casos) {
    it(`Escape ${c.caso}`, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(false), preparar: PENDIENTE },
        confirmaciones: [true],
      });
      await p.esperar(() => p.pagina.locator('#lista-vsos .tarjeta:not(.marcador)').count(), 1);
      await c.llegar(p);
      await p.esperar(() => p.pantalla(), c.en);
      await p.pagina.keyboard.press('Escape');
      assert.equal(await p.pantalla(), c.despues);
      await p.cerrar();
    });
  }
});

describe('lectores de pantalla', () => {
  const barra = (p) => p.pagina.locator('.barra').evaluate((b) => ({
    rol: b.getAttribute('role'),
    min: b.getAttribute('aria-valuemin'),
    max: b.getAttribute('aria-valuemax'),
    valor: b.getAttribute('aria-valuenow'),
  }));
  // Each case: the records delivered, then the value the bar reports (null: indeterminate).
  const casos = [
    { caso: 'sigue lo grabado', registros: [{ etapa: 'escribiendo', hecho: 1, total: 3 }], valor: '33' },
    { caso: 'no pasa de 100', registros: [{ etapa: 'escribiendo', hecho: 5, total: 3 }], valor: '100' },
    { caso: 'sin total no tiene valor', registros: [{ etapa: 'escribiendo', hecho: 1, total: 3 }, { etapa: 'preparando', texto: 'Borrando el pendrive…' }], valor: null },
  ];
  for (const c of casos) {
    it(`la barra de avance ${c.caso}`, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(false), preparar: PENDIENTE },
        confirmaciones: [true],
      });
      await elegirDiscoYPreparar(p);
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      for (const r of c.registros) await p.progreso(r);
      assert.deepEqual(await barra(p), { rol: 'progressbar', min: '0', max: '100', valor: c.valor });
      await p.cerrar();
    });
  }

  it('los textos de estado y de error se anuncian', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(null) } });
    const anunciados = await p.pagina.evaluate(() => ['#sin-conexion', '#lista-discos', '#avance-titulo', '#avance-texto', '#error-texto'].filter(
      (s) => !document.querySelector(s).closest('[aria-live="polite"], [aria-live="assertive"], [role="status"], [role="alert"]')));
    assert.deepEqual(anunciados, []);
    await p.cerrar();
  });
});

describe('la ventana más chica', () => {
  const cuatro = [KINGSTON, SANDISK, { ...KINGSTON, id: 'sdd', nombre: 'Verbatim Store', detalle: 'Disco sdd · /media/ana/VERBATIM' }, { ...SANDISK, id: 'sde', nombre: 'Lexar JumpDrive', tamano: 64 * GB }];
  // Whether the whole button is inside the window and nothing covers its middle.
  const alAlcance = (p, selector) => p.pagina.locator(selector).evaluate((b) => {
    const caja = b.getBoundingClientRect();
    const dentro = caja.top >= 0 && caja.left >= 0 && caja.bottom <= innerHeight && caja.right <= innerWidth;
    return dentro && b.contains(document.elementFromPoint(caja.left + caja.width / 2, caja.top + caja.height / 2));
  });

  for (const esquema of ['light', 'dark']) {
    it(`con cuatro pendrives, "Actualizar lista" y "Preparar pendrive" siguen a la vista (${esquema})`, async () => {
      const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor(cuatro) } }, { viewport: VENTANA_MINIMA, colorScheme: esquema });
      await p.click('#lista-vsos .tarjeta');
      await p.esperar(() => p.pagina.locator('.disco').count(), 4);
      await p.pagina.screenshot({ path: rutaArtefacto(`ventana-minima-discos-${esquema}.png`), animations: 'disabled' });
      assert.deepEqual([await alAlcance(p, '#actualizar'), await alAlcance(p, '#preparar')], [true, true]);
      // Scrolled to the end, the last disk is not hidden behind them.
      await p.pagina.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await p.pagina.locator('.disco').last().click();
      assert.ok(await p.pagina.locator('#preparar').isEnabled());
      assert.ok(await alAlcance(p, '.disco:last-child input'));
      await p.cerrar();
    });
  }
});
