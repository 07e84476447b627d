'use strict';
// Pictures of the four screens (and the failure screen) in the light and the dark scheme, kept in tests/artefactos/ for a
// person to look at; the checks here are what a picture would show wrong.
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto } = require('./entorno');
const { CATALOGO, KINGSTON, SANDISK, valor, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const T0 = Date.UTC(2026, 0, 1);
const MB = 1000 * 1000;
const FONDOS = { light: 'rgb(243, 246, 248)', dark: 'rgb(28, 34, 38)' };
const TEXTOS = { light: 'rgb(27, 35, 40)', dark: 'rgb(238, 242, 244)' };

describe('capturas de las cuatro pantallas', () => {
  for (const esquema of ['light', 'dark']) {
    it(`en el esquema ${esquema}`, async () => {
      const discoChico = { id: 'sdd', nombre: 'Pendrive viejo', tamano: 2 * 1024 ** 3, detalle: 'USB · /dev/sdd' };
      const p = await entorno.abrir({
        comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK, discoChico]), hay_espacio: valor(false), preparar: PENDIENTE },
        confirmaciones: [true],
      }, { colorScheme: esquema });
      const capturar = (n) => p.pagina.screenshot({ path: rutaArtefacto(`pantalla-${n}-${esquema}.png`), fullPage: true, animations: 'disabled' });

      await p.esperar(() => p.pagina.locator('.tarjeta').count(), 6);
      assert.deepEqual(await p.pagina.evaluate(() => {
        const estilo = getComputedStyle(document.body);
        return [estilo.backgroundColor, estilo.color];
      }), [FONDOS[esquema], TEXTOS[esquema]]);
      // The header icon and the logo tiles' pictures load under the page's security policy.
      assert.equal(await p.pagina.locator('header img').evaluate((i) => i.complete && i.naturalWidth), 128);
      for (const logo of ['.logo-windows', '.logo-formatear']) {
        assert.match(await p.pagina.locator(logo).evaluate((e) => getComputedStyle(e).backgroundImage), /^url\("data:image\/svg\+xml/);
      }
      await capturar(1);

      await p.pagina.locator('#lista-vsos .tarjeta').click();
      await p.esperar(() => p.pagina.locator('.disco').count(), 3);
      await p.pagina.locator('.disco').first().click();
      await capturar(2);

      await p.fijarReloj(T0);
      await p.click('#preparar');
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      await p.progreso({ etapa: 'descargando-grabando', hecho: 0, total: 4096 * MB });
      await p.fijarReloj(T0 + 30000);
      await p.progreso({ etapa: 'descargando-grabando', hecho: 1500 * MB, total: 4096 * MB });
      await capturar(3);

      await p.resolver('preparar', valor(null));
      await p.esperar(() => p.pantalla(), 'paso-fin');
      await capturar(4);

      // The same screen after a failure, with "Reintentar".
      await p.pagina.evaluate(() => {
        window.__falso.guion.comandos.preparar = { error: 'No se pudo escribir en el pendrive: Input/output error (os error 5)' };
        window.__falso.guion.confirmaciones.push(true);
      });
      await p.click('#otra-vez');
      await p.pagina.locator('#lista-vsos .tarjeta').click();
      await p.esperar(() => p.pagina.locator('.disco').count(), 3);
      await p.pagina.locator('.disco').first().click();
      await p.click('#preparar');
      await p.esperar(() => p.visible('#reintentar'), true);
      await capturar('4-error');
      await p.cerrar();
    });
  }
});
