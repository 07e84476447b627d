'use strict';
// Every visible text of every screen, light and dark, reaches a contrast of 4.5:1 against what lies
// behind it (WCAG relative luminance of the computed colours). Disabled controls and the decorative
// logo tiles are exempt, as WCAG exempts them. Each state is also kept as a picture in tests/artefactos/.
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto, GB } = require('./entorno');
const { CATALOGO, KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const MINIMO = 4.5;

// Texts below MINIMO as {texto, contraste}; runs in the page.
function faltasDeContraste(minimo) {
  const componentes = (color) => {
    const numeros = color.match(/[\d.]+/g).map(Number);
    return { r: numeros[0], g: numeros[1], b: numeros[2], a: numeros.length > 3 ? numeros[3] : 1 };
  };
  const sobre = (arriba, abajo) => ({
    r: arriba.r * arriba.a + abajo.r * (1 - arriba.a),
    g: arriba.g * arriba.a + abajo.g * (1 - arriba.a),
    b: arriba.b * arriba.a + abajo.b * (1 - arriba.a),
    a: 1,
  });
  const luminancia = ({ r, g, b }) => {
    const lineal = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lineal(r) + 0.7152 * lineal(g) + 0.0722 * lineal(b);
  };
  // The colour behind an element: its own background and its ancestors', stacked down to the canvas.
  const fondo = (elemento) => {
    const capas = [];
    for (let e = elemento; e; e = e.parentElement) {
      const c = componentes(getComputedStyle(e).backgroundColor);
      if (c.a > 0) capas.push(c);
      if (c.a === 1) break;
    }
    return capas.reverse().reduce((abajo, arriba) => sobre(arriba, abajo), { r: 255, g: 255, b: 255, a: 1 });
  };
  const exento = (e) => e.closest('[aria-hidden="true"], :disabled, .chico');
  const faltas = [];
  const caminante = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let nodo = caminante.nextNode(); nodo; nodo = caminante.nextNode()) {
    const e = nodo.parentElement;
    if (!nodo.textContent.trim() || exento(e) || !e.checkVisibility({ visibilityProperty: true }) || e.getClientRects().length === 0) continue;
    const atras = fondo(e);
    const letra = sobre(componentes(getComputedStyle(e).color), atras);
    const [claro, oscuro] = [luminancia(letra), luminancia(atras)].sort((x, y) => y - x);
    const contraste = (claro + 0.05) / (oscuro + 0.05);
    if (contraste < minimo) faltas.push({ texto: nodo.textContent.trim(), contraste: Math.round(contraste * 100) / 100 });
  }
  return faltas;
}

const GRANDE = { id: 'sdf', nombre: 'WD Elements', tamano: 2000 * 1000 ** 3, detalle: 'Disco sdf · /media/ana/Respaldo' };
const CHICO = { id: 'sdd', nombre: 'Pendrive viejo', tamano: 2 * GB, detalle: 'Disco sdd' };

describe('contraste de los textos', () => {
  for (const esquema of ['light', 'dark']) {
    it(`en el esquema ${esquema}, pantalla por pantalla`, async () => {
      const p = await entorno.abrir({
        comandos: {
          catalogo: [PENDIENTE, valor(CATALOGO)],
          listar_discos: [error('lsblk falló: salida rara'), valor([KINGSTON, SANDISK, CHICO, GRANDE])],
          hay_espacio: valor(false),
          preparar: [PENDIENTE, error('No se pudo escribir en el pendrive: No space left on device (os error 28)')],
        },
        confirmaciones: [true, true],
      }, { colorScheme: esquema });
      const revisar = async (estado) => {
        await p.pagina.screenshot({ path: rutaArtefacto(`contraste-${estado}-${esquema}.png`), fullPage: true, animations: 'disabled' });
        assert.deepEqual(await p.pagina.evaluate(faltasDeContraste, MINIMO), [], estado);
      };

      await p.esperar(() => p.pagina.locator('.marcador').count(), 3);
      await revisar('catalogo-cargando');
      await p.resolver('catalogo', error('sin red'));
      await p.esperar(() => p.visible('#reintentar-catalogo'), true);
      await revisar('catalogo-sin-conexion');
      await p.click('#reintentar-catalogo');
      await p.esperar(() => p.pagina.locator('#lista-linux .tarjeta:not(.marcador)').count(), 2);
      await revisar('catalogo');

      await p.click('#lista-vsos .tarjeta');
      await p.esperar(() => p.pagina.locator('#lista-discos .error').count(), 1);
      await revisar('discos-error');
      await p.click('#actualizar');
      await p.esperar(() => p.pagina.locator('.disco').count(), 4);
      await p.pagina.locator('.disco').last().click();
      await p.esperar(() => p.pagina.locator('#preparar.peligro').count(), 1);
      await revisar('discos-disco-grande');

      await p.click('#preparar');
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      await p.progreso({ etapa: 'escribiendo', hecho: 500 * 1024 ** 2, total: 4 * GB });
      await revisar('avance');
      await p.resolver('preparar', valor(null));
      await p.esperar(() => p.pantalla(), 'paso-fin');
      await revisar('fin');

      await p.click('#otra-vez');
      await p.click('#lista-vsos .tarjeta');
      await p.esperar(() => p.pagina.locator('.disco').count(), 4);
      await p.pagina.locator('.disco').first().click();
      await p.click('#preparar');
      await p.esperar(() => p.visible('#error-consejo'), true);
      await revisar('fin-pendrive-lleno');
      await p.cerrar();
    });

    it(`en el esquema ${esquema}, varios pendrives a la vez`, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON, SANDISK, CHICO]), hay_espacio: valor(false), preparar: PENDIENTE },
        confirmaciones: [true],
      }, { colorScheme: esquema });
      const revisar = async (estado) => {
        await p.pagina.screenshot({ path: rutaArtefacto(`contraste-${estado}-${esquema}.png`), fullPage: true, animations: 'disabled' });
        assert.deepEqual(await p.pagina.evaluate(faltasDeContraste, MINIMO), [], estado);
      };
      await p.click('#lista-vsos .tarjeta');
      await p.esperar(() => p.pagina.locator('.disco').count(), 3);
      await p.click('#varios');
      await p.pagina.locator('.disco input').nth(0).check();
      await p.pagina.locator('.disco input').nth(1).check();
      await revisar('varios-discos');

      await p.click('#preparar');
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      await p.progreso({ disco: 'sdb', etapa: 'escribiendo', hecho: GB, total: 4 * GB });
      await p.progreso({ disco: 'sdc', etapa: 'preparando', texto: 'Preparando el pendrive…' });
      await revisar('varios-avance');
      await p.progreso({ disco: 'sdb', etapa: 'listo', texto: '' });
      await p.progreso({ disco: 'sdc', etapa: 'error', texto: 'El pendrive ya no está conectado.' });
      await p.progreso({ etapa: 'listo', texto: '1 de 2 pendrives listos' });
      await p.resolver('preparar', valor(null));
      await p.esperar(() => p.pantalla(), 'paso-fin');
      await revisar('varios-fin');
      await p.cerrar();
    });
  }
});
