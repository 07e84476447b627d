'use strict';
// Pictures of the four screens (and the failure screen, and an address shown to copy) in the light and the dark scheme,
// kept in tests/artefactos/ for a person to look at; the checks here are what a picture would show wrong.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto } = require('./entorno');
const { CATALOGO, valor, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const T0 = Date.UTC(2026, 0, 1);
const MB = 1000 * 1000;
const FONDOS = { light: 'rgb(243, 246, 248)', dark: 'rgb(28, 34, 38)' };
const TEXTOS = { light: 'rgb(27, 35, 40)', dark: 'rgb(238, 242, 244)' };
const GB = 1024 ** 3;
// Disks as the Linux listing gives them: a USB pendrive with a mounted volume, an SD card and one
// too small for the image.
const DISCOS = [
  { id: 'sdb', nombre: 'Kingston DataTraveler', tamano: 16 * GB, detalle: 'Disco sdb · /media/ana/KINGSTON', tipo: 'usb', etiquetas: ['KINGSTON'] },
  { id: 'mmcblk0', nombre: 'Tarjeta SD', tamano: 32 * GB, detalle: 'Disco mmcblk0', tipo: 'sd', etiquetas: ['FOTOS'] },
  { id: 'sdd', nombre: 'Pendrive viejo', tamano: 2 * GB, detalle: 'Disco sdd', tipo: 'usb', etiquetas: [] },
];
const DESCARGADO = '/home/ana/Descargas/Vorlane USB/vsos-2.0.iso';

describe('capturas de las cuatro pantallas', () => {
  for (const esquema of ['light', 'dark']) {
    it(`en el esquema ${esquema}`, async () => {
      const p = await entorno.abrir({
        comandos: {
          catalogo: valor(CATALOGO), listar_discos: valor(DISCOS), hay_espacio: valor(true), descargar: valor(DESCARGADO),
          tamano_archivo: valor(4 * GB), preparar: PENDIENTE,
        },
        confirmaciones: [true],
      }, { colorScheme: esquema });
      const capturar = (n) => p.pagina.screenshot({ path: rutaArtefacto(`pantalla-${n}-${esquema}.png`), fullPage: true, animations: 'disabled' });

      await p.esperar(() => p.pagina.locator('.tarjeta').count(), 6);
      assert.deepEqual(await p.pagina.evaluate(() => {
        const estilo = getComputedStyle(document.body);
        return [estilo.backgroundColor, estilo.color];
      }), [FONDOS[esquema], TEXTOS[esquema]]);
      // The header icon and the logo tiles' pictures load under the page's security policy; the icon is
      // icono.png written into the page, so the first paint has it.
      assert.equal(await p.pagina.locator('header img').evaluate((i) => i.complete && i.naturalWidth), 128);
      assert.equal(await p.pagina.locator('header img').getAttribute('src'),
        'data:image/png;base64,' + fs.readFileSync(path.join(__dirname, '..', '..', 'dist', 'icono.png')).toString('base64'));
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
      await p.esperar(() => p.visible('#fin-descarga'), true);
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

      // A link with no browser to open it: its address, to copy.
      await p.pagina.evaluate(() => { window.__falso.guion.sinNavegador = true; });
      await p.click('footer a[data-pagina="soporte"]');
      await p.esperar(() => p.visible('#enlace-manual'), true);
      await capturar('enlace');
      await p.cerrar();
    });
  }
});
