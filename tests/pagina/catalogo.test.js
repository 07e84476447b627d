'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto, SITIO } = require('./entorno');
const { CATALOGO, VSOS, UBUNTU, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();

// What screen 1 shows of a catalog answer.
async function vistaDelCatalogo(p) {
  return p.pagina.evaluate(() => {
    const tarjetas = (id) => [...document.querySelectorAll(`#${id} .tarjeta:not(.marcador)`)].map((t) => ({
      clase: t.className,
      logo: t.querySelector('.logo').className,
      letra: t.querySelector('.logo').textContent,
      titulo: t.querySelector('b').textContent,
      etiqueta: t.querySelector('.etiqueta')?.textContent ?? null,
      detalle: t.querySelector('small').textContent,
    }));
    return {
      aviso: !document.getElementById('sin-conexion').hidden,
      vsos: tarjetas('lista-vsos'),
      tituloLinux: !document.getElementById('titulo-linux').hidden,
      linux: tarjetas('lista-linux'),
    };
  });
}

// Cards per list, whether the notice and the "Otros Linux" heading show.
async function resumen(p) {
  const v = await vistaDelCatalogo(p);
  return { aviso: v.aviso, vsos: v.vsos.length, tituloLinux: v.tituloLinux, linux: v.linux.length };
}

describe('catálogo', () => {
  it('dibuja una tarjeta destacada por sistema propio y una por cada Linux', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO) } });
    await p.esperar(async () => (await vistaDelCatalogo(p)).linux.length, 2);
    assert.deepEqual(await vistaDelCatalogo(p), {
      aviso: false,
      vsos: [{
        clase: 'tarjeta destacada',
        logo: 'logo logo-vsos',
        letra: 'VS',
        titulo: 'Vorlane Studio OS 2.0 Recomendado',
        etiqueta: 'Recomendado',
        detalle: `El sistema de Vorlane Studio · 4,0 GB · se descarga desde ${SITIO}`,
      }],
      tituloLinux: true,
      linux: [
        { clase: 'tarjeta', logo: 'logo logo-ubuntu', letra: 'U', titulo: 'Ubuntu 24.04', etiqueta: null, detalle: 'Escritorio GNOME · 6,0 GB' },
        { clase: 'tarjeta', logo: 'logo logo-fedora', letra: 'F', titulo: 'Fedora 41', etiqueta: null, detalle: 'Workstation · 2,5 GB' },
      ],
    });
    assert.deepEqual(await p.comandosLlamados(), ['catalogo']);
    await p.cerrar();
  });

  const casos = [
    { caso: 'falla: aviso sin conexión y ninguna tarjeta', respuesta: error('Sin conexión con https://x: timeout: connect'), aviso: true, vsos: 0 },
    { caso: 'es null: ni tarjetas ni aviso', respuesta: valor(null), aviso: false, vsos: 0 },
    { caso: 'es una lista: ni tarjetas ni aviso', respuesta: valor([1, 2]), aviso: false, vsos: 0 },
    { caso: 'no trae linux: "Otros Linux" sigue oculto', respuesta: valor({ vsos: [VSOS] }), aviso: false, vsos: 1 },
    { caso: 'trae linux vacío: "Otros Linux" sigue oculto', respuesta: valor({ linux: [] }), aviso: false, vsos: 0 },
  ];
  for (const { caso, respuesta, aviso, vsos } of casos) {
    it(`cuando el catálogo ${caso}`, async () => {
      const p = await entorno.abrir({ comandos: { catalogo: respuesta } });
      await p.esperar(() => resumen(p), { aviso, vsos, tituloLinux: false, linux: 0 });
      // The fixed choices stay usable whatever the catalog did.
      assert.ok(await p.visible('.tarjeta[data-tipo="windows"]'));
      assert.ok(await p.visible('.tarjeta[data-tipo="archivo"]'));
      await p.cerrar();
    });
  }

  it('el aviso sin conexión nombra el sitio', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: error('sin red') } });
    await p.esperar(() => p.visible('#sin-conexion'), true);
    assert.equal(await p.texto('#sin-conexion'), `Sin conexión con ${SITIO}: puedes usar un archivo ISO que ya tengas.`);
    assert.equal(await p.texto('footer a'), SITIO);
    await p.cerrar();
  });

  it('un id de Linux que no es un nombre simple no se vuelve clase', async () => {
    const raro = { ...UBUNTU, id: 'x destacada' };
    const p = await entorno.abrir({ comandos: { catalogo: valor({ linux: [raro] }) } });
    await p.esperar(() => p.textos('#lista-linux .logo'), ['U']);
    assert.deepEqual(await p.pagina.locator('#lista-linux .tarjeta').evaluate((t) => [t.className, t.firstChild.className]), ['tarjeta', 'logo ']);
    await p.cerrar();
  });
});

describe('mientras carga y cuando falla', () => {
  // Where the fixed cards sit on screen.
  const posiciones = (p) => p.pagina.evaluate(() => ['windows', 'archivo'].map((t) => {
    const caja = document.querySelector(`.tarjeta[data-tipo="${t}"]`).getBoundingClientRect();
    return [Math.round(caja.left), Math.round(caja.top)];
  }));

  it('muestra que carga sin que las tarjetas se muevan al llegar', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: PENDIENTE } });
    await p.esperar(() => p.textos('#lista-vsos .marcador b'), ['Cargando el catálogo…']);
    assert.equal(await p.pagina.locator('#lista-vsos').getAttribute('aria-busy'), 'true');
    const antes = await posiciones(p);
    await p.resolver('catalogo', valor(CATALOGO));
    await p.esperar(async () => (await vistaDelCatalogo(p)).linux.length, 2);
    assert.equal(await p.pagina.locator('.marcador').count(), 0);
    assert.deepEqual(await posiciones(p), antes);
    await p.cerrar();
  });

  it('el aviso sin conexión ofrece "Reintentar", que vuelve a pedir el catálogo', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: [error('sin red'), PENDIENTE] } });
    await p.esperar(() => p.visible('#reintentar-catalogo'), true);
    assert.equal(await p.texto('#reintentar-catalogo'), 'Reintentar');
    assert.deepEqual(await resumen(p), { aviso: true, vsos: 0, tituloLinux: false, linux: 0 });

    await p.click('#reintentar-catalogo');
    await p.esperar(() => p.textos('#lista-vsos .marcador b'), ['Cargando el catálogo…']);
    assert.equal(await p.texto('#reintentar-catalogo'), 'Buscando…');
    await p.resolver('catalogo', valor(CATALOGO));
    await p.esperar(() => resumen(p), { aviso: false, vsos: 1, tituloLinux: true, linux: 2 });
    assert.deepEqual(await p.comandosLlamados(), ['catalogo', 'catalogo']);
    await p.cerrar();
  });

  it('un reintento que vuelve a fallar dice "Buscando…" un momento aunque la respuesta llegue enseguida, y luego "Sigue sin conexión"', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: error('sin red') } });
    await p.esperar(() => p.visible('#reintentar-catalogo'), true);
    const fila = () => p.pagina.evaluate(() => ({
      aviso: document.getElementById('sin-conexion').hidden ? null : document.getElementById('sin-conexion').textContent,
      boton: document.getElementById('reintentar-catalogo').textContent,
    }));
    const aviso = `Sin conexión con ${SITIO}: puedes usar un archivo ISO que ya tengas.`;
    assert.deepEqual(await fila(p), { aviso, boton: 'Reintentar' });
    await p.detenerReloj();
    await p.click('#reintentar-catalogo');
    await p.esperar(async () => (await p.comandosLlamados()).length, 2);
    await p.avanzarReloj(700);
    assert.deepEqual(await fila(p), { aviso, boton: 'Buscando…' });
    // Pressed again meanwhile, nothing more is asked.
    await p.pagina.locator('#reintentar-catalogo').click({ force: true });
    await p.avanzarReloj(200);
    await p.esperar(() => fila(p), { aviso: `Sigue sin conexión con ${SITIO}: puedes usar un archivo ISO que ya tengas.`, boton: 'Reintentar' });
    assert.equal((await p.comandosLlamados()).length, 2);
    await p.pagina.screenshot({ path: rutaArtefacto('catalogo-sigue-sin-conexion.png'), fullPage: true, animations: 'disabled' });
    await p.cerrar();
  });
});

describe('enlaces', () => {
  const porDefecto = {
    win11: 'https://www.microsoft.com/es-es/software-download/windows11',
    win10: 'https://www.microsoft.com/es-es/software-download/windows10ISO',
    soporte: `https://${SITIO}/descargas`,
  };
  const casos = [
    { caso: 'sin catálogo', catalogo: error('sin red'), abiertas: porDefecto },
    {
      caso: 'con enlaces del catálogo que reemplazan algunos',
      catalogo: valor({ windows: { win11: 'https://ejemplo.test/w11', soporte: 'https://ejemplo.test/ayuda', otra: 'https://ejemplo.test/otra' } }),
      abiertas: { win11: 'https://ejemplo.test/w11', win10: porDefecto.win10, soporte: 'https://ejemplo.test/ayuda' },
    },
  ];
  for (const { caso, catalogo, abiertas } of casos) {
    it(`abren la dirección de PAGINAS al hacer clic, ${caso}`, async () => {
      const p = await entorno.abrir({ comandos: { catalogo } });
      await p.esperar(() => p.comandosLlamados(), ['catalogo']);
      await p.click('a[data-pagina="win11"]');
      await p.click('a[data-pagina="win10"]');
      await p.click('footer a[data-pagina="soporte"]');
      await p.esperar(() => p.registro('direcciones'), [abiertas.win11, abiertas.win10, abiertas.soporte]);
      // The link itself is never followed.
      assert.ok(!p.pagina.url().includes('#'), p.pagina.url());
      assert.equal(await p.pantalla(), 'paso-sistema');
      await p.cerrar();
    });
  }

  it('sin navegador que los abra muestran la dirección para copiarla', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor({ windows: { win10: 'http://ejemplo.test/sin-cifrar' } }) },
      sinNavegador: true,
    });
    await p.esperar(() => p.comandosLlamados(), ['catalogo']);
    assert.equal(await p.visible('#enlace-manual'), false);
    await p.click('footer a[data-pagina="soporte"]');
    await p.esperar(() => p.visible('#enlace-manual'), true);
    assert.equal(await p.texto('#enlace-titulo'), 'No se pudo abrir el navegador');
    // The address is there whole, selected, ready for Ctrl+C.
    assert.deepEqual(await p.pagina.evaluate(() => {
      const campo = document.getElementById('enlace-direccion');
      return [campo.value, document.activeElement === campo, campo.selectionStart, campo.selectionEnd];
    }), [porDefecto.soporte, true, 0, porDefecto.soporte.length]);
    // Escape closes it and leaves the screen where it was.
    await p.pagina.keyboard.press('Escape');
    await p.esperar(() => p.visible('#enlace-manual'), false);
    assert.equal(await p.pantalla(), 'paso-sistema');

    await p.click('a[data-pagina="win11"]');
    await p.esperar(() => p.pagina.locator('#enlace-direccion').inputValue(), porDefecto.win11);
    await p.click('#enlace-cerrar');
    await p.esperar(() => p.visible('#enlace-manual'), false);

    // An address the window refuses to open is not offered either.
    await p.click('a[data-pagina="win10"]');
    await p.esperar(async () => (await p.registro('direcciones')).length, 3);
    assert.equal(await p.visible('#enlace-manual'), false);
    await p.cerrar();
  });
});

describe('la primera pantalla, sin saltos', () => {
  it('el aviso sin conexión ocupa el lugar de la tarjeta que esperaba: las de abajo no se mueven', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: PENDIENTE } });
    const alturaWindows = () => p.pagina.locator('.tarjeta[data-tipo="windows"]').evaluate((t) => Math.round(t.getBoundingClientRect().top));
    await p.esperar(() => p.textos('#lista-vsos .marcador b'), ['Cargando el catálogo…']);
    const antes = await alturaWindows();
    await p.resolver('catalogo', error('sin red'));
    await p.esperar(() => p.visible('#sin-conexion'), true);
    assert.equal(await alturaWindows(), antes);
    await p.cerrar();
  });

  it('la tarjeta del catálogo usa la letra de la página, y la de «Otro archivo ISO…» dice qué archivos toma', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO) } });
    await p.esperar(async () => (await vistaDelCatalogo(p)).linux.length, 2);
    const letras = await p.pagina.evaluate(() => [getComputedStyle(document.body).fontFamily,
      getComputedStyle(document.querySelector('.logo-vsos')).fontFamily]);
    assert.equal(letras[1], letras[0]);
    assert.equal(await p.texto('.tarjeta[data-tipo="archivo"] small'),
      'Una ISO o IMG que ya tengas, también comprimida (.xz, .gz, .zip…).');
    await p.cerrar();
  });
});
