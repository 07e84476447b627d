'use strict';
// One headless Chromium and one local server per test file; one fresh browser context per page.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before } = require('node:test');
const { chromium } = require('playwright-core');
const { instalarFalso } = require('./falso');
const { servir, SITIO } = require('./servidor');

const DIST = path.join(__dirname, '..', '..', 'dist');
const ARTEFACTOS = path.join(__dirname, '..', 'artefactos');
const ARGUMENTOS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const GB = 1024 ** 3;
const ESPERA_MAXIMA_MS = 5000;

// Registers before/after hooks in the calling test file and returns the shared environment.
function usarNavegador() {
  const entorno = {};
  before(async () => {
    entorno.servidor = await servir(DIST);
    // Playwright gives every launch a fresh temporary profile of its own.
    entorno.navegador = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ARGUMENTOS,
    });
  });
  after(async () => {
    await entorno.navegador?.close();
    await entorno.servidor?.cerrar();
  });
  entorno.abrir = (guion, opciones) => abrirPagina(entorno, guion, opciones);
  return entorno;
}

async function abrirPagina(entorno, guion, { colorScheme = 'light', viewport = { width: 820, height: 640 } } = {}) {
  const contexto = await entorno.navegador.newContext({ colorScheme, viewport });
  const pagina = await contexto.newPage();
  const errores = [];
  pagina.on('pageerror', (e) => errores.push(e.message));
  await pagina.addInitScript(instalarFalso, guion);
  await pagina.goto(entorno.servidor.url + '/index.html');
  return new Pagina(pagina, contexto, errores);
}

class Pagina {
  constructor(pagina, contexto, errores) {
    this.pagina = pagina;
    this.contexto = contexto;
    this.errores = errores;
  }

  // Calls of one command, in order, as the argument objects sent.
  async llamadas(comando) {
    const todas = await this.pagina.evaluate(() => window.__falso.llamadas);
    return todas.filter((l) => l.comando === comando).map((l) => l.argumentos);
  }

  async comandosLlamados() {
    return this.pagina.evaluate(() => window.__falso.llamadas.map((l) => l.comando));
  }

  registro(clave) {
    return this.pagina.evaluate((c) => window.__falso[c], clave);
  }

  progreso(registro) {
    return this.pagina.evaluate((r) => window.__falso.emitir('progreso', r), registro);
  }

  resolver(comando, respuesta) {
    return this.pagina.evaluate(([c, r]) => window.__falso.resolver(c, r), [comando, respuesta]);
  }

  fijarReloj(ms) {
    return this.pagina.clock.setFixedTime(ms);
  }

  // Page timers stop until `avanzarReloj` moves them; call before the page sets any timer to control.
  async detenerReloj() {
    const ahora = Date.now();
    await this.pagina.clock.install({ time: ahora });
    await this.pagina.clock.pauseAt(ahora + 1000);
  }

  avanzarReloj(ms) {
    return this.pagina.clock.runFor(ms);
  }

  click(selector) {
    return this.pagina.locator(selector).click();
  }

  texto(selector) {
    return this.pagina.locator(selector).evaluate((e) => e.textContent);
  }

  textos(selector) {
    return this.pagina.locator(selector).evaluateAll((es) => es.map((e) => e.textContent));
  }

  visible(selector) {
    return this.pagina.locator(selector).isVisible();
  }

  // Id of the one screen that is shown.
  pantalla() {
    return this.pagina.evaluate(() => [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join(' '));
  }

  // Reads `leer` until it gives `esperado` (the page answers asynchronously), then asserts it.
  async esperar(leer, esperado) {
    const limite = Date.now() + ESPERA_MAXIMA_MS;
    let valor = await leer();
    while (!esIgual(valor, esperado) && Date.now() < limite) {
      await new Promise((r) => setTimeout(r, 20));
      valor = await leer();
    }
    assert.deepEqual(valor, esperado);
  }

  // Closes the page after checking that nothing failed in it: no script error, no CSP refusal.
  async cerrar() {
    const violaciones = await this.registro('violaciones');
    await this.contexto.close();
    assert.deepEqual(this.errores, [], 'errores de script en la página');
    assert.deepEqual(violaciones, [], 'la política de seguridad rechazó algo');
  }
}

function esIgual(a, b) {
  try {
    assert.deepEqual(a, b);
    return true;
  } catch {
    return false;
  }
}

function rutaArtefacto(nombre) {
  fs.mkdirSync(ARTEFACTOS, { recursive: true });
  return path.join(ARTEFACTOS, nombre);
}

module.exports = { usarNavegador, rutaArtefacto, GB, SITIO };
