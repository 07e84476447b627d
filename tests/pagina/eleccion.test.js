'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, GB } = require('./entorno');
const { CATALOGO, VSOS, KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const FILTRO = [{ nombre: 'Imagen ISO', extensiones: ['iso', 'ISO', 'img', 'IMG'] }];
const CUATRO_GB = { id: 'sde', nombre: 'Pendrive chico', tamano: 4 * GB, detalle: 'USB · /dev/sde' };

// Each disk entry as the user sees it.
function discosVistos(p) {
  return p.pagina.locator('#lista-discos .disco').evaluateAll((ds) => ds.map((d) => ({
    linea: d.querySelector('b').textContent,
    detalle: d.querySelector('small').textContent,
    chico: d.classList.contains('chico'),
    desactivado: d.querySelector('input').disabled,
  })));
}

describe('gb', () => {
  const casos = [
    [0, ''],
    [undefined, ''],
    [null, ''],
    [GB, '1,0 GB'],
    [500 * 1024 ** 2, '0,5 GB'],
    [1.25 * GB + 1, '1,3 GB'],
    [9.96 * GB, '10,0 GB'],
    [10 * GB, '10 GB'],
    [14.5 * GB, '15 GB'],
    [16 * GB, '16 GB'],
    [7516192768, '7,0 GB'],
    [2 * 1024 * GB, '2048 GB'],
  ];
  it('escribe los tamaños en GB de 1024³ con coma decimal bajo 10 GB', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(null) } });
    const obtenidos = await p.pagina.evaluate((bytes) => bytes.map((b) => gb(b)), casos.map(([b]) => b));
    assert.deepEqual(obtenidos, casos.map(([, texto]) => texto));
    await p.cerrar();
  });
});

describe('elegir un archivo', () => {
  const casos = [
    {
      caso: 'la ISO de Windows, con ruta de Windows',
      tarjeta: 'windows',
      titulo: 'Elige la ISO de Windows',
      ruta: 'C:\\Users\\ana\\Descargas\\Win11_24H2_Spanish_x64.iso',
      tamano: valor(5.4 * GB),
      argumentos: { ruta: 'C:\\Users\\ana\\Descargas\\Win11_24H2_Spanish_x64.iso' },
      elegido: 'Vas a preparar: Windows (Win11_24H2_Spanish_x64.iso) (5,4 GB)',
    },
    {
      caso: 'otro archivo, cuyo tamaño no se pudo leer',
      tarjeta: 'archivo',
      titulo: 'Elige un archivo ISO',
      ruta: '/home/ana/Descargas/debian-12.iso',
      tamano: error('No such file or directory (os error 2)'),
      argumentos: { ruta: '/home/ana/Descargas/debian-12.iso' },
      elegido: 'Vas a preparar: debian-12.iso',
    },
  ];
  for (const c of casos) {
    it(`${c.caso}: cancelar no cambia nada; elegir lleva al pendrive`, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: error('sin red'), tamano_archivo: c.tamano, listar_discos: valor([CUATRO_GB]) },
        archivos: [null, c.ruta],
      });
      await p.click(`.tarjeta[data-tipo="${c.tarjeta}"]`);
      await p.esperar(() => p.registro('dialogos'), [{ titulo: c.titulo, filtros: FILTRO }]);
      assert.equal(await p.pantalla(), 'paso-sistema');
      assert.deepEqual(await p.comandosLlamados(), ['catalogo']);

      await p.click(`.tarjeta[data-tipo="${c.tarjeta}"]`);
      await p.esperar(() => p.pantalla(), 'paso-pendrive');
      assert.equal(await p.texto('#elegido'), c.elegido);
      assert.deepEqual(await p.llamadas('tamano_archivo'), [c.argumentos]);
      // A pendrive smaller than the file is still selectable: Windows media are built from
      // files, and an unknown size makes no pendrive too small.
      await p.esperar(() => discosVistos(p), [{ linea: 'Pendrive chico · 4,0 GB', detalle: 'USB · /dev/sde', chico: false, desactivado: false }]);
      await p.cerrar();
    });
  }
});

describe('lista de pendrives', () => {
  // The image needs `imagen` bytes; one disk per case.
  const imagen = VSOS.tamano;
  const casos = [
    { caso: 'un byte menos que la imagen es demasiado chico', tamano: imagen - 1, chico: true },
    { caso: 'justo el tamaño de la imagen sirve', tamano: imagen, chico: false },
    { caso: 'más grande que la imagen sirve', tamano: imagen + 1, chico: false },
  ];
  it('regla de demasiado chico para una imagen del catálogo', async () => {
    const discos = casos.map((c, i) => ({ id: `sd${i}`, nombre: `Disco ${i}`, tamano: c.tamano, detalle: `USB ${i}` }));
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor(discos) } });
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(() => p.texto('#elegido'), 'Vas a preparar: Vorlane Studio OS 2.0 (4,0 GB)');
    await p.esperar(async () => (await discosVistos(p)).length, casos.length);
    const vistos = await discosVistos(p);
    casos.forEach((c, i) => {
      assert.deepEqual(vistos[i], {
        linea: `Disco ${i} · 4,0 GB`,
        detalle: `USB ${i}` + (c.chico ? ' · demasiado chico para este sistema' : ''),
        chico: c.chico,
        desactivado: c.chico,
      }, c.caso);
    });
    // The too-small one cannot be chosen; the exact-size one can, and arms the button.
    assert.ok(await p.pagina.locator('#preparar').isDisabled());
    await p.pagina.locator('.disco').nth(0).click({ force: true });
    assert.ok(await p.pagina.locator('#preparar').isDisabled());
    await p.pagina.locator('.disco').nth(1).click();
    assert.ok(await p.pagina.locator('#preparar').isEnabled());
    await p.cerrar();
  });

  it('un disco sin tamaño muestra el nombre y " · " sin más', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor([{ id: 'sdz', nombre: 'Lector', tamano: 0, detalle: 'USB' }]) } });
    await p.pagina.locator('#lista-linux .tarjeta').first().click();
    await p.esperar(() => discosVistos(p), [{ linea: 'Lector · ', detalle: 'USB · demasiado chico para este sistema', chico: true, desactivado: true }]);
    await p.cerrar();
  });

  const fallidas = [
    { caso: 'falla: el texto del fallo en rojo', respuesta: error('lsblk falló: salida rara'), clase: 'error', texto: 'lsblk falló: salida rara' },
    { caso: 'está vacía: el recuadro que pide conectarlo', respuesta: valor([]), clase: 'vacio', texto: 'No se encontró ningún pendrive. Conéctalo y presiona «Actualizar lista».' },
  ];
  for (const f of fallidas) {
    it(`cuando la lista ${f.caso}`, async () => {
      const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: f.respuesta } });
      await p.click('#lista-vsos .tarjeta');
      await p.esperar(() => p.pagina.locator('#lista-discos > *').evaluateAll((es) => es.map((e) => [e.className, e.textContent])), [[f.clase, f.texto]]);
      assert.ok(await p.pagina.locator('#preparar').isDisabled());
      await p.cerrar();
    });
  }

  it('"Actualizar lista" busca de nuevo y olvida el disco elegido', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: [valor([KINGSTON]), PENDIENTE] } });
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(async () => (await discosVistos(p)).length, 1);
    await p.click('.disco');
    assert.ok(await p.pagina.locator('#preparar').isEnabled());

    await p.click('#actualizar');
    await p.esperar(() => p.texto('#lista-discos'), 'Buscando pendrives…');
    assert.ok(await p.pagina.locator('#preparar').isDisabled());
    await p.resolver('listar_discos', valor([SANDISK, KINGSTON]));
    await p.esperar(async () => (await discosVistos(p)).map((d) => d.linea), ['SanDisk Cruzer · 8,0 GB', 'Kingston DataTraveler · 16 GB']);
    assert.equal(await p.llamadas('listar_discos').then((l) => l.length), 2);
    await p.cerrar();
  });

  it('con dos búsquedas a la vez, la última respuesta llena la lista y nada queda elegido', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: PENDIENTE } });
    await p.click('#lista-vsos .tarjeta');
    await p.click('#actualizar');
    await p.esperar(async () => (await p.llamadas('listar_discos')).length, 2);
    await p.resolver('listar_discos', valor([KINGSTON]));
    await p.esperar(async () => (await discosVistos(p)).length, 1);
    await p.click('.disco');
    assert.ok(await p.pagina.locator('#preparar').isEnabled());

    await p.resolver('listar_discos', valor([SANDISK]));
    await p.esperar(async () => (await discosVistos(p)).map((d) => d.linea), ['SanDisk Cruzer · 8,0 GB']);
    assert.ok(await p.pagina.locator('#preparar').isDisabled());
    await p.cerrar();
  });

  it('"← Cambiar sistema" vuelve a la primera pantalla sin cargar de nuevo el catálogo', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]) } });
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(() => p.pantalla(), 'paso-pendrive');
    await p.click('#volver-1');
    assert.equal(await p.pantalla(), 'paso-sistema');
    assert.equal(await p.pagina.locator('#lista-vsos .tarjeta').count(), 1);
    assert.deepEqual(await p.comandosLlamados(), ['catalogo', 'listar_discos']);
    await p.cerrar();
  });
});
