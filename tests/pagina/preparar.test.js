'use strict';
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, GB } = require('./entorno');
const { CATALOGO, VSOS, KINGSTON, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const DESCARGADO = '/home/ana/Descargas/Vorlane USB/vsos-2.0.iso';
const GUARDADA = (tamano) => `La imagen descargada queda guardada en ${DESCARGADO} (${tamano}). ` +
  'Sirve para preparar otro pendrive sin descargarla de nuevo; si no la necesitas, puedes borrarla.';
const PREGUNTA = {
  mensaje: 'Se borrará TODO lo que hay en «Kingston DataTraveler» (16 GB, USB · /dev/sdb).\n\n¿Continuar?',
  opciones: { titulo: 'Borrar el pendrive', tipo: 'warning', aceptar: 'Borrar y preparar', cancelar: 'Cancelar' },
};

// Screen 4 as the user sees it.
function vistaDelFin(p) {
  return p.pagina.evaluate(() => {
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      pantalla: [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id).join(' '),
      ok: visible('fin-ok'),
      sistema: document.getElementById('fin-sistema').textContent,
      error: visible('fin-error'),
      errorTexto: document.getElementById('error-texto').textContent,
      reintentar: visible('reintentar'),
      indeterminada: document.querySelector('.barra').classList.contains('indeterminada'),
    };
  });
}

const FIN_OK = (sistema) => ({ pantalla: 'paso-fin', ok: true, sistema, error: false, errorTexto: '', reintentar: false, indeterminada: false });
const FIN_ERROR = (texto, sistema = '') => ({ pantalla: 'paso-fin', ok: false, sistema, error: true, errorTexto: texto, reintentar: true, indeterminada: false });

// Chooses the card, waits for the disk list, selects the one disk and presses "Preparar pendrive".
async function prepararCon(p, tarjeta) {
  await p.pagina.locator(tarjeta).first().click();
  await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 1);
  await p.click('.disco');
  await p.click('#preparar');
}

async function comandosDeEscritura(p) {
  const llamadas = await p.pagina.evaluate(() => window.__falso.llamadas);
  return llamadas.filter((l) => ['hay_espacio', 'descargar', 'preparar'].includes(l.comando));
}

describe('preparar una imagen del catálogo', () => {
  it('si cabe, la descarga primero y graba el archivo descargado', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(true), descargar: PENDIENTE, preparar: PENDIENTE },
      confirmaciones: [true],
    });
    await prepararCon(p, '#lista-vsos .tarjeta');
    await p.esperar(() => p.registro('preguntas'), [PREGUNTA]);
    await p.esperar(async () => (await p.llamadas('descargar')).length, 1);
    assert.equal(await p.pantalla(), 'paso-avance');
    assert.equal(await p.texto('#avance-titulo'), 'Comenzando…');

    await p.progreso({ etapa: 'descargando', hecho: 1024 ** 3, total: VSOS.tamano });
    assert.equal(await p.texto('#avance-titulo'), 'Descargando…');
    await p.resolver('descargar', valor(DESCARGADO));
    await p.esperar(() => p.texto('#avance-titulo'), 'Esperando el permiso de administrador…');
    assert.ok(await p.pagina.locator('.barra').evaluate((b) => b.classList.contains('indeterminada')));

    await p.resolver('preparar', valor(null));
    await p.esperar(() => vistaDelFin(p), FIN_OK('Vorlane Studio OS 2.0'));
    assert.deepEqual(await comandosDeEscritura(p), [
      { comando: 'hay_espacio', argumentos: { tamano: VSOS.tamano, nombre: VSOS.archivo } },
      { comando: 'descargar', argumentos: { url: VSOS.url, nombre: VSOS.archivo, sha256: VSOS.sha256 } },
      { comando: 'preparar', argumentos: { modo: 'copia', origen: DESCARGADO, disco: 'sdb', sha256: null } },
    ]);
    // Without the file's own size, the catalog's stands in.
    assert.equal(await p.texto('#fin-descarga'), GUARDADA('4,0 GB'));
    assert.ok(await p.visible('#fin-descarga'));
    await p.cerrar();
  });

  it('la pantalla final dice dónde queda la imagen descargada y cuánto ocupa', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: [valor(true), valor(false)], descargar: valor(DESCARGADO), tamano_archivo: valor(4123456789), preparar: valor(null) },
      confirmaciones: [true, true],
    });
    await prepararCon(p, '#lista-vsos .tarjeta');
    await p.esperar(() => vistaDelFin(p), FIN_OK('Vorlane Studio OS 2.0'));
    await p.esperar(() => p.texto('#fin-descarga'), GUARDADA('3,8 GB'));
    assert.ok(await p.visible('#fin-descarga'));
    assert.deepEqual(await p.llamadas('tamano_archivo'), [{ ruta: DESCARGADO }]);

    // Written straight from the web, nothing stays on the computer and nothing is said about it.
    await p.click('#otra-vez');
    await prepararCon(p, '#lista-vsos .tarjeta');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 2);
    await p.esperar(() => vistaDelFin(p), FIN_OK('Vorlane Studio OS 2.0'));
    assert.equal(await p.visible('#fin-descarga'), false);
    await p.cerrar();
  });

  const sinDatos = { nombre: 'Mínimo', version: '1', url: 'https://vorlane.example/m.img', archivo: 'm.img' };
  const casos = [
    {
      caso: 'si no cabe, la graba directo desde la web con el digesto del catálogo',
      entrada: VSOS,
      cabe: false,
      esperado: [
        { comando: 'hay_espacio', argumentos: { tamano: VSOS.tamano, nombre: VSOS.archivo } },
        { comando: 'preparar', argumentos: { modo: 'copia', origen: VSOS.url, disco: 'sdb', sha256: VSOS.sha256 } },
      ],
    },
    {
      caso: 'sin tamaño ni digesto, pregunta por 0 bytes y descarga sin comprobar',
      entrada: sinDatos,
      cabe: true,
      esperado: [
        { comando: 'hay_espacio', argumentos: { tamano: 0, nombre: 'm.img' } },
        { comando: 'descargar', argumentos: { url: sinDatos.url, nombre: 'm.img', sha256: null } },
        { comando: 'preparar', argumentos: { modo: 'copia', origen: DESCARGADO, disco: 'sdb', sha256: null } },
      ],
    },
    {
      caso: 'sin digesto y sin espacio, graba desde la web sin digesto',
      entrada: sinDatos,
      cabe: false,
      esperado: [
        { comando: 'hay_espacio', argumentos: { tamano: 0, nombre: 'm.img' } },
        { comando: 'preparar', argumentos: { modo: 'copia', origen: sinDatos.url, disco: 'sdb', sha256: null } },
      ],
    },
  ];
  for (const { caso, entrada, cabe, esperado } of casos) {
    it(caso, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: valor({ linux: [entrada] }), listar_discos: valor([KINGSTON]), hay_espacio: valor(cabe), descargar: valor(DESCARGADO), preparar: valor(null) },
        confirmaciones: [true],
      });
      await prepararCon(p, '#lista-linux .tarjeta');
      await p.esperar(() => vistaDelFin(p), FIN_OK(`${entrada.nombre} ${entrada.version}`));
      assert.deepEqual(await comandosDeEscritura(p), esperado);
      await p.cerrar();
    });
  }
});

describe('preparar un archivo propio', () => {
  it('graba la ISO de Windows en modo windows, sin preguntar por espacio', async () => {
    const ruta = 'C:\\ISO\\Win10.iso';
    const p = await entorno.abrir({
      comandos: { catalogo: error('sin red'), tamano_archivo: valor(5 * 1024 ** 3), listar_discos: valor([KINGSTON]), preparar: valor(null) },
      archivos: [ruta],
      confirmaciones: [true],
    });
    await prepararCon(p, '.tarjeta[data-tipo="windows"]');
    await p.esperar(() => vistaDelFin(p), FIN_OK('Windows (Win10.iso)'));
    assert.deepEqual(await comandosDeEscritura(p), [
      { comando: 'preparar', argumentos: { modo: 'windows', origen: ruta, disco: 'sdb', sha256: null } },
    ]);
    await p.cerrar();
  });
});

describe('verificación del pendrive', () => {
  const verificado = (p) => p.pagina.evaluate(() => !document.getElementById('fin-verificado').hidden);

  it('la lectura de comprobación se anuncia como tal y la pantalla final dice que se verificó', async () => {
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(true), descargar: PENDIENTE, preparar: PENDIENTE },
      confirmaciones: [true],
    });
    await prepararCon(p, '#lista-vsos .tarjeta');
    await p.esperar(async () => (await p.llamadas('descargar')).length, 1);
    // The download's own check keeps its title.
    await p.progreso({ etapa: 'verificando', hecho: 1, total: 2 });
    assert.equal(await p.texto('#avance-titulo'), 'Comprobando que la descarga esté intacta…');
    await p.resolver('descargar', valor(DESCARGADO));
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);

    await p.progreso({ etapa: 'escribiendo', hecho: 2 * GB, total: 2 * GB });
    await p.progreso({ etapa: 'verificando', hecho: GB, total: 2 * GB });
    assert.equal(await p.texto('#avance-titulo'), 'Verificando el pendrive…');
    assert.equal(await p.texto('#avance-texto'), '50 % · 1,0 GB de 2,0 GB');
    await p.progreso({ etapa: 'verificando', hecho: 2 * GB, total: 2 * GB });
    await p.resolver('preparar', valor(null));
    await p.esperar(() => vistaDelFin(p), FIN_OK('Vorlane Studio OS 2.0'));
    assert.equal(await verificado(p), true);
    assert.equal(await p.texto('#fin-verificado'), '✓ Pendrive verificado: se leyó de nuevo entero y guarda la imagen tal cual.');
    await p.cerrar();
  });

  it('en modo windows la lectura de los archivos se anuncia y la pantalla final dice que se verificaron', async () => {
    const ruta = 'C:\\ISO\\Win11.iso';
    const p = await entorno.abrir({
      comandos: { catalogo: error('sin red'), tamano_archivo: valor(5 * GB), listar_discos: valor([KINGSTON]), preparar: PENDIENTE },
      archivos: [ruta],
      confirmaciones: [true],
    });
    await prepararCon(p, '.tarjeta[data-tipo="windows"]');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.progreso({ etapa: 'copiando', hecho: 5 * GB, total: 5 * GB });
    await p.progreso({ etapa: 'terminando', texto: 'Terminando de grabar (no lo desconectes)…' });
    await p.progreso({ etapa: 'verificando', hecho: 2 * GB, total: 5 * GB });
    assert.equal(await p.texto('#avance-titulo'), 'Verificando el pendrive…');
    assert.equal(await p.texto('#avance-texto'), '40 % · 2,0 GB de 5,0 GB');
    await p.progreso({ etapa: 'verificando', hecho: 5 * GB, total: 5 * GB });
    await p.resolver('preparar', valor(null));
    await p.esperar(() => vistaDelFin(p), FIN_OK('Windows (Win11.iso)'));
    assert.equal(await verificado(p), true);
    assert.equal(await p.texto('#fin-verificado'), '✓ Pendrive verificado: se leyeron de nuevo todos sus archivos y son idénticos a los de la ISO.');
    await p.cerrar();
  });

  const sinVerificar = [
    { caso: 'una lectura de comprobación que no llegó al final', registros: [{ etapa: 'verificando', hecho: 1, total: 2 }], preparar: valor(null) },
    { caso: 'un modo sin lectura de comprobación', registros: [{ etapa: 'copiando', hecho: 2, total: 2 }], preparar: valor(null) },
    {
      caso: 'una comprobación que encontró diferencias',
      registros: [{ etapa: 'verificando', hecho: 2, total: 2 }],
      preparar: error('El pendrive no guardó bien la imagen: al leerla de nuevo no coincide (primera diferencia en el MiB 3). Prueba con otro pendrive.'),
    },
  ];
  for (const { caso, registros, preparar } of sinVerificar) {
    it(`no dice que se verificó tras ${caso}`, async () => {
      const p = await entorno.abrir({
        comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(false), preparar: PENDIENTE },
        confirmaciones: [true],
      });
      await prepararCon(p, '#lista-vsos .tarjeta');
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      for (const registro of registros) await p.progreso(registro);
      await p.resolver('preparar', preparar);
      await p.esperar(() => p.pantalla(), 'paso-fin');
      assert.equal(await verificado(p), false);
      await p.cerrar();
    });
  }
});

describe('confirmación, errores y reintento', () => {
  it('rechazar la pregunta deja todo como estaba', async () => {
    const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]) }, confirmaciones: [false] });
    await prepararCon(p, '#lista-vsos .tarjeta');
    await p.esperar(async () => (await p.registro('preguntas')).length, 1);
    assert.equal(await p.pantalla(), 'paso-pendrive');
    assert.ok(await p.pagina.locator('#preparar').isEnabled());
    assert.deepEqual(await comandosDeEscritura(p), []);
    await p.cerrar();
  });

  const fallos = [
    { comando: 'hay_espacio', respuesta: { hay_espacio: error('statvfs falló') }, texto: 'statvfs falló' },
    { comando: 'descargar', respuesta: { descargar: error('No se pudo descargar: io: Connection reset by peer (os error 104)') }, texto: 'No se pudo descargar: io: Connection reset by peer (os error 104)' },
    { comando: 'preparar', respuesta: { preparar: error('El pendrive ya no está conectado.') }, texto: 'El pendrive ya no está conectado.' },
  ];
  for (const { comando, respuesta, texto } of fallos) {
    it(`si falla ${comando}, muestra el texto del fallo y "Reintentar" vuelve a preguntar y empieza de nuevo`, async () => {
      const comandos = { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(true), descargar: valor(DESCARGADO), preparar: valor(null) };
      const p = await entorno.abrir({ comandos: { ...comandos, ...respuesta }, confirmaciones: [true, false, true] });
      await prepararCon(p, '#lista-vsos .tarjeta');
      await p.esperar(() => vistaDelFin(p), FIN_ERROR(texto));

      // Declining the question again changes nothing.
      await p.click('#reintentar');
      await p.esperar(async () => (await p.registro('preguntas')).length, 2);
      assert.deepEqual(await vistaDelFin(p), FIN_ERROR(texto));

      await p.pagina.evaluate(([c, r]) => { window.__falso.guion.comandos[c] = r; }, [comando, comandos[comando]]);
      await p.click('#reintentar');
      await p.esperar(() => vistaDelFin(p), { ...FIN_OK('Vorlane Studio OS 2.0'), errorTexto: texto });
      assert.deepEqual(await p.registro('preguntas'), [PREGUNTA, PREGUNTA, PREGUNTA]);
      const llamados = (await comandosDeEscritura(p)).map((l) => l.comando);
      assert.deepEqual(llamados.slice(llamados.lastIndexOf('hay_espacio')), ['hay_espacio', 'descargar', 'preparar']);
      await p.cerrar();
    });
  }

  it('"Preparar otro pendrive" vuelve al comienzo sin cargar otra vez el catálogo, y la velocidad se mide de nuevo', async () => {
    const T0 = Date.UTC(2026, 0, 1);
    const MB = 1000 * 1000;
    const p = await entorno.abrir({
      comandos: { catalogo: valor(CATALOGO), listar_discos: valor([KINGSTON]), hay_espacio: valor(false), preparar: PENDIENTE },
      confirmaciones: [true, true],
    });
    await p.fijarReloj(T0);
    await prepararCon(p, '#lista-vsos .tarjeta');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.progreso({ etapa: 'escribiendo', hecho: 0, total: 1000 * MB });
    await p.resolver('preparar', valor(null));
    await p.esperar(() => p.pantalla(), 'paso-fin');

    await p.click('#otra-vez');
    assert.equal(await p.pantalla(), 'paso-sistema');
    assert.equal(await p.pagina.locator('#lista-vsos .tarjeta').count(), 1);
    assert.deepEqual((await p.comandosLlamados()).filter((c) => c === 'catalogo'), ['catalogo']);

    // A second run ten minutes later: its speed counts from its own first record.
    await p.fijarReloj(T0 + 600000);
    await prepararCon(p, '#lista-vsos .tarjeta');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 2);
    assert.equal(await p.texto('#avance-titulo'), 'Esperando el permiso de administrador…');
    await p.progreso({ etapa: 'escribiendo', hecho: 0, total: 1000 * MB });
    await p.fijarReloj(T0 + 604000);
    await p.progreso({ etapa: 'escribiendo', hecho: 400 * MB, total: 1000 * MB });
    assert.equal(await p.texto('#avance-texto'), '40 % · 381 MB de 954 MB · 95,4 MB/s · faltan 6 s');
    await p.resolver('preparar', valor(null));
    await p.esperar(() => vistaDelFin(p), FIN_OK('Vorlane Studio OS 2.0'));
    await p.cerrar();
  });
});

describe('un disco que quizá no es el pendrive', () => {
  const MIL_GB = 1000 * 1000 * 1000;
  // Each case: the disk, the line added to the question (null: none) and whether the button turns red.
  const casos = [
    { caso: '128 GB justos es un pendrive', disco: { tamano: 128 * MIL_GB, detalle: 'Disco sdb' }, aviso: null },
    { caso: 'un byte más de 128 GB avisa', disco: { tamano: 128 * MIL_GB + 1, detalle: 'Disco sdb' }, aviso: 'Este disco tiene 119 GB. ¿Seguro que es el pendrive?' },
    {
      caso: 'volúmenes montados avisan con sus puntos de montaje',
      disco: { tamano: 16 * GB, detalle: 'Disco sdb · /media/ana/Respaldo /media/ana/Fotos' },
      aviso: 'Este disco tiene volúmenes montados en /media/ana/Respaldo, /media/ana/Fotos. ¿Seguro que es el pendrive?',
    },
    {
      caso: 'grande y con un volumen montado',
      disco: { tamano: 2000 * MIL_GB, detalle: 'Disco sdd · /media/ana/Respaldo' },
      aviso: 'Este disco tiene 1863 GB y tiene volúmenes montados en /media/ana/Respaldo. ¿Seguro que es el pendrive?',
    },
    { caso: 'un detalle de otra forma no cuenta como volúmenes', disco: { tamano: 16 * GB, detalle: 'USB · /dev/sdb' }, aviso: null },
  ];
  for (const c of casos) {
    it(c.caso, async () => {
      const disco = { id: 'sdb', nombre: 'Disco externo', ...c.disco };
      const p = await entorno.abrir({ comandos: { catalogo: valor(CATALOGO), listar_discos: valor([disco]) }, confirmaciones: [false] });
      await prepararCon(p, '#lista-vsos .tarjeta');
      await p.esperar(async () => (await p.registro('preguntas')).length, 1);
      const [pregunta] = await p.registro('preguntas');
      const primera = `Se borrará TODO lo que hay en «Disco externo» (${await p.pagina.evaluate((b) => gb(b), disco.tamano)}, ${disco.detalle}).`;
      assert.equal(pregunta.mensaje, [primera, ...(c.aviso ? [c.aviso] : []), '¿Continuar?'].join('\n\n'));
      assert.deepEqual(pregunta.opciones, PREGUNTA.opciones);
      assert.equal(await p.pagina.locator('#preparar').evaluate((b) => b.classList.contains('peligro')), c.aviso !== null);
      await p.cerrar();
    });
  }
});

describe('un pendrive que se llena', () => {
  const CONSEJO = 'El pendrive se llenó antes de terminar, aunque la imagen cabía: el pendrive podría estar dañado o ser falso (que diga tener más espacio del que tiene). Prueba con otro pendrive.';
  const LLENO = 'No se pudo escribir en el pendrive: No space left on device (os error 28)';
  // Each case: which command fails with what, the image size, and whether the advice shows.
  const casos = [
    { caso: 'al grabar, con una imagen que cabía', fallos: { preparar: error(LLENO) }, consejo: true },
    { caso: 'al grabar, con solo el número del error', fallos: { preparar: error('write: (os error 28)') }, consejo: true },
    { caso: 'al descargar: es el disco del computador el que se llenó', fallos: { descargar: error('No se pudo descargar: ' + LLENO) }, consejo: false },
    { caso: 'al grabar, con otro error', fallos: { preparar: error('No se pudo escribir en el pendrive: Input/output error (os error 5)') }, consejo: false },
    // A Windows ISO larger than the pendrive may be chosen; filling up is then no sign of a fake.
    { caso: 'al grabar una ISO de Windows más grande que el pendrive', fallos: { preparar: error(LLENO) }, windows: KINGSTON.tamano + 1, consejo: false },
    { caso: 'al grabar una ISO de Windows que cabía', fallos: { preparar: error(LLENO) }, windows: KINGSTON.tamano, consejo: true },
  ];
  for (const c of casos) {
    it(c.caso, async () => {
      const p = await entorno.abrir({
        comandos: {
          catalogo: valor(CATALOGO), tamano_archivo: valor(c.windows ?? 0), listar_discos: valor([KINGSTON]),
          hay_espacio: valor(true), descargar: valor(DESCARGADO), preparar: valor(null), ...c.fallos,
        },
        archivos: ['/home/ana/Win11.iso'],
        confirmaciones: [true],
      });
      await prepararCon(p, c.windows === undefined ? '#lista-vsos .tarjeta' : '.tarjeta[data-tipo="windows"]');
      await p.esperar(() => p.visible('#fin-error'), true);
      assert.equal(await p.visible('#error-consejo'), c.consejo);
      if (c.consejo) assert.equal(await p.texto('#error-consejo'), CONSEJO);
      await p.cerrar();
    });
  }
});
