'use strict';
// The page as a desktop citizen: a notification with the result when a run ends, the ready screen's
// "Expulsar el pendrive", and an image file dropped on the window (the window sends the event
// archivo_soltado with the path it read from the drop, or the sentence of its refusal).
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto } = require('./entorno');
const { KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const RUTA = '/home/ana/Descargas/debian-12.iso';

function abrirCon(comandos, otros = {}) {
  return entorno.abrir({
    comandos: { catalogo: error('sin red'), listar_discos: valor([KINGSTON, SANDISK]), tamano_archivo: valor(4096),
      tipo_imagen: valor('iso9660'), ...comandos },
    archivos: [RUTA],
    confirmaciones: [true],
    ...otros,
  });
}

// Chooses a file (or "Dejar el pendrive como nuevo") and the first pendrive, and confirms.
async function correr(p, tarjeta = '.tarjeta[data-tipo="archivo"]') {
  await p.click(tarjeta);
  await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
  await p.click('.disco:first-child');
  await p.click('#preparar');
}

const soltar = (p, datos) => p.pagina.evaluate((d) => window.__falso.emitir('archivo_soltado', d), datos);

describe('la notificación al terminar', () => {
  const casos = [
    { caso: 'una imagen grabada', preparar: valor(null), texto: '¡Pendrive listo! Ya puedes usarlo para instalar debian-12.iso.' },
    { caso: 'un fallo', preparar: error('No se pudo escribir en el pendrive: Input/output error (os error 5)'),
      texto: 'No se pudo preparar el pendrive: No se pudo escribir en el pendrive: Input/output error (os error 5)' },
    { caso: 'un pendrive dejado como nuevo', preparar: valor(null), tarjeta: '.tarjeta[data-tipo="formatear"]',
      texto: '¡Pendrive listo! Quedó vacío, para guardar archivos.' },
    { caso: 'un archivo que no arranca', preparar: valor(null), tipo: 'desconocida',
      texto: 'Archivo grabado en el pendrive: «debian-12.iso».' },
  ];
  for (const c of casos) {
    it(`dice el resultado tras ${c.caso}, una sola vez`, async () => {
      const p = await abrirCon({ preparar: c.preparar, tipo_imagen: valor(c.tipo || 'iso9660') });
      await correr(p, c.tarjeta);
      await p.esperar(() => p.pantalla(), 'paso-fin');
      await p.esperar(() => p.registro('notificaciones'), [c.texto]);
      await p.cerrar();
    });
  }

  it('nada se notifica mientras la grabación sigue', async () => {
    const p = await abrirCon({ preparar: PENDIENTE });
    await correr(p);
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.progreso({ etapa: 'escribiendo', hecho: 10, total: 100 });
    assert.deepEqual(await p.registro('notificaciones'), []);
    await p.resolver('preparar', valor(null));
    await p.esperar(() => p.registro('notificaciones'), ['¡Pendrive listo! Ya puedes usarlo para instalar debian-12.iso.']);
    await p.cerrar();
  });
});

describe('expulsar el pendrive', () => {
  it('se ofrece solo cuando la grabación salió bien', async () => {
    for (const [preparar, ofrecido] of [[valor(null), true], [error('No se pudo escribir.'), false]]) {
      const p = await abrirCon({ preparar });
      await correr(p);
      await p.esperar(() => p.pantalla(), 'paso-fin');
      assert.equal(await p.visible('#expulsar'), ofrecido);
      await p.cerrar();
    }
  });

  for (const [caso, respuesta, texto] of [
    ['sale bien', valor(null), 'Ya puedes retirar el pendrive.'],
    ['falla', error('No se pudo expulsar el pendrive: un programa todavía usa «/media/ana/DATOS». Ciérralo y vuelve a intentarlo.'),
      'No se pudo expulsar el pendrive: un programa todavía usa «/media/ana/DATOS». Ciérralo y vuelve a intentarlo.'],
    // Without the system's disk service the native side says whether it may be pulled out.
    ['falla sin servicio de discos', error('No se pudo expulsar el pendrive: este sistema no tiene el servicio de discos (udisks2) que lo desmonta y lo apaga. Todavía está montado en «/media/ana/DATOS»: no lo retires aún. Desmóntalo desde el administrador de archivos (o con umount) y entonces podrás retirarlo sin perder nada.'),
      'No se pudo expulsar el pendrive: este sistema no tiene el servicio de discos (udisks2) que lo desmonta y lo apaga. Todavía está montado en «/media/ana/DATOS»: no lo retires aún. Desmóntalo desde el administrador de archivos (o con umount) y entonces podrás retirarlo sin perder nada.'],
  ]) {
    it(`espera ocupado y avisa cuando ${caso}`, async () => {
      const p = await abrirCon({ preparar: valor(null), expulsar: PENDIENTE });
      await correr(p);
      await p.esperar(() => p.visible('#expulsar'), true);
      await p.click('#expulsar');
      await p.esperar(() => p.llamadas('expulsar'), [{ disco: 'sdb' }]);
      const boton = p.pagina.locator('#expulsar');
      assert.equal(await boton.isDisabled(), true);
      assert.equal(await boton.getAttribute('aria-busy'), 'true');
      assert.equal(await p.texto('#expulsar'), 'Expulsando…');
      // A second click while it runs asks nothing more.
      await boton.click({ force: true });
      assert.equal((await p.llamadas('expulsar')).length, 1);

      await p.resolver('expulsar', respuesta);
      await p.esperar(() => p.texto('#expulsion-texto'), texto);
      const fallo = 'error' in respuesta;
      assert.equal(await p.pagina.locator('#expulsion-texto').evaluate((e) => e.classList.contains('error')), fallo);
      assert.equal(await p.visible('#expulsar'), fallo);
      if (fallo) {
        // It can be tried again.
        assert.equal(await boton.isDisabled(), false);
        assert.equal(await boton.getAttribute('aria-busy'), null);
        assert.equal(await p.texto('#expulsar'), 'Expulsar el pendrive');
      }
      assert.equal(await p.pantalla(), 'paso-fin');
      if (caso === 'falla sin servicio de discos') {
        await p.pagina.screenshot({ path: rutaArtefacto('expulsar-sin-servicio.png'), fullPage: true, animations: 'disabled' });
      }
      await p.cerrar();
    });
  }

  it('la siguiente grabación lo ofrece de nuevo, para su pendrive', async () => {
    const p = await abrirCon({ preparar: valor(null), expulsar: valor(null) }, { confirmaciones: [true, true] });
    await correr(p);
    await p.esperar(() => p.visible('#expulsar'), true);
    await p.click('#expulsar');
    await p.esperar(() => p.texto('#expulsion-texto'), 'Ya puedes retirar el pendrive.');
    await p.click('#misma-imagen');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    await p.click('.disco:nth-child(2)');
    await p.click('#preparar');
    await p.esperar(() => p.registro('notificaciones').then((n) => n.length), 2);
    await p.esperar(() => p.visible('#expulsar'), true);
    assert.equal(await p.texto('#expulsion-texto'), '');
    await p.click('#expulsar');
    await p.esperar(() => p.llamadas('expulsar'), [{ disco: 'sdb' }, { disco: 'sdc' }]);
    await p.cerrar();
  });
});

describe('un archivo soltado sobre la ventana', () => {
  it('se elige como con el diálogo, sin navegar', async () => {
    const p = await abrirCon({});
    const direccion = p.pagina.url();
    await soltar(p, { ruta: '/home/ana/Descargas/raspios.img.xz' });
    await p.esperar(() => p.pantalla(), 'paso-pendrive');
    assert.equal(await p.texto('#elegido'), 'Vas a preparar: raspios.img.xz (4 KB)');
    assert.deepEqual(await p.llamadas('tamano_archivo'), [{ ruta: '/home/ana/Descargas/raspios.img.xz' }]);
    assert.deepEqual(await p.llamadas('tipo_imagen'), [{ ruta: '/home/ana/Descargas/raspios.img.xz' }]);
    assert.deepEqual(await p.registro('dialogos'), []);
    assert.equal(p.pagina.url(), direccion);
    await p.cerrar();
  });

  it('la negativa de la ventana se lee en la pantalla que se ve, que no cambia', async () => {
    const p = await abrirCon({});
    await correr(p);
    await p.esperar(() => p.pantalla(), 'paso-fin');
    const antes = await p.comandosLlamados();
    const negativa = 'Se soltaron 2 elementos: suelta un solo archivo de imagen para grabarlo.';
    await soltar(p, { error: negativa });
    await p.esperar(() => p.visible('#aviso-soltar'), true);
    assert.equal(await p.texto('#aviso-soltar'), negativa);
    assert.equal(await p.pantalla(), 'paso-fin');
    assert.deepEqual(await p.comandosLlamados(), antes);
    // The next screen shown leaves it behind.
    await p.click('#otra-vez');
    assert.equal(await p.visible('#aviso-soltar'), false);
    await p.cerrar();
  });

  it('un archivo vacío se rechaza ahí mismo, con la frase de siempre', async () => {
    const p = await abrirCon({ tipo_imagen: valor('vacia') });
    await p.click('.tarjeta[data-tipo="archivo"]');
    await p.esperar(() => p.pantalla(), 'paso-sistema');
    await soltar(p, { ruta: '/home/ana/vacia.iso' });
    await p.esperar(() => p.visible('#aviso-soltar'), true);
    assert.match(await p.texto('#aviso-soltar'), /^«vacia\.iso» está vacío \(0 bytes\)/);
    assert.equal(await p.pantalla(), 'paso-sistema');
    await p.cerrar();
  });

  it('mientras se graba no cambia nada', async () => {
    const p = await abrirCon({ preparar: PENDIENTE });
    await correr(p);
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await soltar(p, { ruta: '/home/ana/otra.iso' });
    await p.esperar(() => p.visible('#aviso-soltar'), true);
    assert.equal(await p.texto('#aviso-soltar'), 'Se está preparando el pendrive: espera a que termine para elegir otra imagen.');
    assert.deepEqual(await p.llamadas('tamano_archivo'), [{ ruta: RUTA }]);
    assert.equal(await p.pantalla(), 'paso-avance');
    await p.resolver('preparar', valor(null));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    await p.cerrar();
  });

  it('lo que no es ni ruta ni negativa no hace nada', async () => {
    const p = await abrirCon({});
    for (const datos of [null, 'texto', { ruta: '' }, { ruta: 5 }]) await soltar(p, datos);
    assert.equal(await p.pantalla(), 'paso-sistema');
    assert.deepEqual((await p.comandosLlamados()).filter((n) => n !== 'catalogo'), []);
    await p.cerrar();
  });
});
