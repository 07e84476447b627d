'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, GB } = require('./entorno');
const { CATALOGO, VSOS, KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const FILTRO = [{ nombre: 'Imagen ISO', extensiones: ['iso', 'ISO', 'img', 'IMG'] }];
// A raw copy also offers compressed images; a Windows installer is built from an ISO only.
// The any-image dialog opens showing images and compressed images alike.
const COMPRIMIDAS = ['xz', 'XZ', 'gz', 'GZ', 'bz2', 'BZ2', 'zst', 'ZST', 'zip', 'ZIP'];
const FILTRO_COPIA = [
  { nombre: 'Imágenes de disco (ISO, IMG y comprimidas)', extensiones: [...FILTRO[0].extensiones, ...COMPRIMIDAS] },
  ...FILTRO,
  { nombre: 'Imagen comprimida', extensiones: COMPRIMIDAS },
];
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
    // Below 1 GB: whole MB, and whole KB rounded up below 1 MB, never "0,0 GB".
    [500 * 1024 ** 2, '500 MB'],
    [GB - 1, '1024 MB'],
    [1.5 * 1024 ** 2, '2 MB'],
    [1024 ** 2, '1 MB'],
    [1024 ** 2 - 1, '1024 KB'],
    [1, '1 KB'],
    [1.25 * GB + 1, '1,3 GB'],
    [9.96 * GB, '10,0 GB'],
    [10 * GB, '10 GB'],
    [14.5 * GB, '15 GB'],
    [16 * GB, '16 GB'],
    [7516192768, '7,0 GB'],
    [2 * 1024 * GB, '2048 GB'],
  ];
  it('escribe los tamaños en GB de 1024³ con coma decimal bajo 10 GB, y en MB o KB bajo 1 GB', async () => {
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
      caso: 'una imagen comprimida, con el tamaño de la imagen que contiene',
      tarjeta: 'archivo',
      titulo: 'Elige una imagen de disco',
      ruta: '/home/ana/Descargas/raspios.img.xz',
      tamano: valor(2.5 * GB),
      argumentos: { ruta: '/home/ana/Descargas/raspios.img.xz' },
      elegido: 'Vas a preparar: raspios.img.xz (2,5 GB)',
    },
    {
      // A file that cannot be read at all is refused when chosen (antes_de_borrar.test.js).
      caso: 'una imagen comprimida cuyo tamaño no se sabe antes de grabarla',
      tarjeta: 'archivo',
      titulo: 'Elige una imagen de disco',
      ruta: '/home/ana/Descargas/debian-12.img.gz',
      tamano: valor(null),
      argumentos: { ruta: '/home/ana/Descargas/debian-12.img.gz' },
      elegido: 'Vas a preparar: debian-12.img.gz (tamaño desconocido)',
    },
  ];
  for (const c of casos) {
    it(`${c.caso}: cancelar no cambia nada; elegir lleva al pendrive`, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: error('sin red'), tamano_archivo: c.tamano, listar_discos: valor([CUATRO_GB]) },
        archivos: [null, c.ruta],
      });
      await p.click(`.tarjeta[data-tipo="${c.tarjeta}"]`);
      await p.esperar(() => p.registro('dialogos'), [{ titulo: c.titulo, filtros: c.tarjeta === 'windows' ? FILTRO : FILTRO_COPIA }]);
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
    { caso: 'está vacía: el recuadro que pide conectarlo', respuesta: valor([]), clase: 'vacio', texto: 'No se encontró ningún pendrive. Conéctalo: aparecerá aquí en unos segundos.' },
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
    await p.detenerReloj();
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
    // The list's own lookups wait on the page clock, so only the first one is made here.
    await p.detenerReloj();
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(() => p.pantalla(), 'paso-pendrive');
    await p.click('#volver-1');
    assert.equal(await p.pantalla(), 'paso-sistema');
    assert.equal(await p.pagina.locator('#lista-vsos .tarjeta').count(), 1);
    assert.deepEqual(await p.comandosLlamados(), ['catalogo', 'listar_discos']);
    await p.cerrar();
  });
});

describe('la lista de pendrives se sigue sola', () => {
  const OTRO_KINGSTON = { ...KINGSTON, tamano: 32 * GB };
  // Each case: the first list, then what each lookup made by the page itself answers.
  const casos = [
    { caso: 'un disco que aparece se suma y lo elegido sigue elegido', respuestas: [[SANDISK, KINGSTON]], lineas: ['SanDisk Cruzer · 8,0 GB', 'Kingston DataTraveler · 16 GB'], elegido: 1 },
    { caso: 'si el elegido se desconecta, nada queda elegido', respuestas: [[SANDISK]], lineas: ['SanDisk Cruzer · 8,0 GB'], elegido: -1 },
    { caso: 'otro disco con el mismo nombre de sistema no es el elegido', respuestas: [[OTRO_KINGSTON]], lineas: ['Kingston DataTraveler · 32 GB'], elegido: -1 },
    { caso: 'si se va y vuelve, hay que elegirlo otra vez', respuestas: [[], [KINGSTON]], lineas: ['Kingston DataTraveler · 16 GB'], elegido: -1 },
    { caso: 'si la búsqueda falla, la lista queda como estaba', respuestas: [null, [KINGSTON]], lineas: ['Kingston DataTraveler · 16 GB'], elegido: 0 },
  ];
  const marcados = (p) => p.pagina.locator('#lista-discos input').evaluateAll((rs) => rs.findIndex((r) => r.checked));

  for (const c of casos) {
    it(c.caso, async () => {
      const respuestas = c.respuestas.map((r) => (r === null ? error('lsblk no respondió') : valor(r)));
      const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: [valor([KINGSTON]), ...respuestas] } });
      await p.detenerReloj();
      await p.click('#lista-vsos .tarjeta');
      await p.esperar(async () => (await discosVistos(p)).length, 1);
      await p.click('.disco');
      for (let i = 1; i <= respuestas.length; i++) {
        await p.avanzarReloj(2000);
        await p.esperar(async () => (await p.llamadas('listar_discos')).length, 1 + i);
      }
      await p.esperar(async () => (await discosVistos(p)).map((d) => d.linea), c.lineas);
      assert.equal(await marcados(p), c.elegido);
      assert.equal(await p.pagina.locator('#preparar').isEnabled(), c.elegido >= 0);
      await p.cerrar();
    });
  }

  it('busca una vez a la vez y solo mientras se ve la pantalla del pendrive', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: [valor([KINGSTON]), PENDIENTE] } });
    await p.detenerReloj();
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(async () => (await discosVistos(p)).length, 1);
    await p.avanzarReloj(2000);
    await p.esperar(async () => (await p.llamadas('listar_discos')).length, 2);
    // While that lookup is unanswered, no other one starts.
    await p.avanzarReloj(10000);
    assert.equal((await p.llamadas('listar_discos')).length, 2);
    await p.resolver('listar_discos', valor([KINGSTON]));
    await p.click('#volver-1');
    await p.avanzarReloj(10000);
    assert.equal((await p.llamadas('listar_discos')).length, 2);
    await p.cerrar();
  });

  it('una respuesta propia que llega después de "Actualizar lista" no pisa la lista nueva', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: [valor([KINGSTON]), PENDIENTE] } });
    await p.detenerReloj();
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(async () => (await discosVistos(p)).length, 1);
    await p.avanzarReloj(2000);
    await p.esperar(async () => (await p.llamadas('listar_discos')).length, 2);
    await p.click('#actualizar');
    await p.resolver('listar_discos', valor([SANDISK]));
    await p.resolver('listar_discos', valor([KINGSTON, SANDISK]));
    await p.esperar(async () => (await discosVistos(p)).map((d) => d.linea), ['Kingston DataTraveler · 16 GB', 'SanDisk Cruzer · 8,0 GB']);
    await p.cerrar();
  });
});

describe('cada disco dice lo que es', () => {
  // The model leads; the volumes follow by name, and the system's name for the disk comes last, smaller.
  const casos = [
    { caso: 'sin volúmenes', detalle: 'Disco sdb', texto: 'sdb', tecnico: 'sdb' },
    { caso: 'un volumen montado', detalle: 'Disco sdb · /media/ana/KINGSTON', texto: '«KINGSTON» · sdb', tecnico: 'sdb' },
    { caso: 'dos volúmenes', detalle: 'Disco sdc · /media/ana/Fotos /run/media/ana/EFI', texto: '«Fotos», «EFI» · sdc', tecnico: 'sdc' },
    { caso: 'letras de unidad', detalle: 'Disco 3 · E: F:', texto: '«E:», «F:» · 3', tecnico: '3' },
    { caso: 'un texto de otra forma queda como viene', detalle: 'USB · /dev/sdb', texto: 'USB · /dev/sdb', tecnico: null },
    // The labels name the volumes, mounted or not, better than their mount points.
    { caso: 'etiquetas de los volúmenes', detalle: 'Disco sdd · /media/ana/disco1', etiquetas: ['Ubuntu 24.04 LTS amd64', 'ESP'], texto: '«Ubuntu 24.04 LTS amd64», «ESP» · sdd', tecnico: 'sdd' },
    { caso: 'disco USB', detalle: 'Disco sde', tipo: 'usb', texto: 'USB · sde', tecnico: 'sde' },
    { caso: 'tarjeta SD con modelo', detalle: 'Disco mmcblk1', tipo: 'sd', etiquetas: ['FOTOS'], texto: '«FOTOS» · Tarjeta SD · mmcblk1', tecnico: 'mmcblk1' },
    { caso: 'otro disco extraíble', detalle: 'Disco sdf', tipo: 'extraible', texto: 'Disco extraíble · sdf', tecnico: 'sdf' },
    { caso: 'un tipo desconocido no se muestra', detalle: 'Disco sdg', tipo: 'constructor', texto: 'sdg', tecnico: 'sdg' },
  ];
  it('el modelo primero, los volúmenes por nombre, y el nombre del sistema como detalle', async () => {
    const discos = casos.map((c, i) => ({ id: `d${i}`, nombre: `Modelo ${i}`, tamano: 16 * GB, detalle: c.detalle, tipo: c.tipo, etiquetas: c.etiquetas }));
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor(discos) } });
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(async () => (await discosVistos(p)).length, casos.length);
    const vistos = await p.pagina.locator('#lista-discos .disco').evaluateAll((ds) => ds.map((d) => ({
      linea: d.querySelector('b').textContent,
      texto: d.querySelector('small').textContent,
      tecnico: d.querySelector('small .tecnico')?.textContent ?? null,
    })));
    casos.forEach((c, i) => assert.deepEqual(vistos[i], { linea: `Modelo ${i} · 16 GB`, texto: c.texto, tecnico: c.tecnico }, c.caso));
    await p.cerrar();
  });

  it('una tarjeta SD sin modelo se llama «Tarjeta SD», sin repetirlo', async () => {
    const tarjeta = { id: 'mmcblk0', nombre: 'Tarjeta SD', tamano: 32 * GB, detalle: 'Disco mmcblk0 · /media/ana/FOTOS', tipo: 'sd', etiquetas: ['FOTOS'] };
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor([tarjeta]) } });
    await p.click('#lista-vsos .tarjeta');
    await p.esperar(async () => (await discosVistos(p)).map((d) => [d.linea, d.detalle]), [['Tarjeta SD · 32 GB', '«FOTOS» · mmcblk0']]);
    await p.cerrar();
  });
});
