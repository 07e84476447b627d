'use strict';
// What the page finds out when a file is chosen, before anything is erased: the size of a compressed
// image (or that it is unknown, and then no percentage and never a full bar before the end), a Windows
// installer ISO chosen as a plain copy (with the offer to change), a non-Windows ISO on the Windows
// card, a file that cannot be read, a file that is no disk image, and a file kept on a listed pendrive.
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, rutaArtefacto, GB } = require('./entorno');
const { KINGSTON, SANDISK, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const MB = 1000 * 1000;
const TARJETA = { copia: '.tarjeta[data-tipo="archivo"]', windows: '.tarjeta[data-tipo="windows"]' };
const SIN_TAMANO = 'No se sabe cuánto ocupa la imagen descomprimida: si el pendrive es demasiado chico, se sabrá ' +
  'recién al grabar, y quedará a medio grabar.';
const ES_DE_WINDOWS = 'Esta ISO es de Windows: para que arranque desde un pendrive hay que prepararla como ' +
  'instalador de Windows. ¿Cambiar?';
const NO_ARRANCABLE = 'Este archivo no parece una imagen de disco arrancable: no es una ISO ni una imagen de ' +
  'disco. Si lo grabas, el pendrive no servirá para arrancar un computador ni para instalar un sistema.';
const CHICO = { id: 'sdd', nombre: 'Pendrive viejo', tamano: GB, detalle: 'USB · /dev/sdd' };

function abrirCon(ruta, comandos, extra = {}) {
  return entorno.abrir({
    comandos: {
      catalogo: error('sin red'), tipo_imagen: valor('iso9660'), iso_de_windows: valor(false),
      listar_discos: valor([KINGSTON, CHICO]), preparar: PENDIENTE, ...comandos,
    },
    archivos: [ruta],
    confirmaciones: [true],
    ...extra,
  });
}

const lineasDeDiscos = (p) => p.textos('#lista-discos .disco');
const deshabilitados = (p) => p.pagina.locator('#lista-discos input').evaluateAll((es) => es.map((e) => e.disabled));

describe('el tamaño de una imagen comprimida', () => {
  const casos = [
    {
      caso: 'conocido por su formato: se muestra y vale para los pendrives chicos',
      respuesta: valor(2 * GB), elegido: 'Vas a preparar: raspios.img.xz (2,0 GB)', aviso: null, chico: true,
    },
    {
      caso: 'desconocido: se dice, y ningún pendrive queda fuera por tamaño',
      respuesta: valor(null), elegido: 'Vas a preparar: raspios.img.xz (tamaño desconocido)', aviso: SIN_TAMANO, chico: false,
    },
  ];
  for (const c of casos) {
    it(c.caso, async () => {
      const p = await abrirCon('/home/ana/raspios.img.xz', { tamano_archivo: c.respuesta, tipo_imagen: valor('xz') });
      await p.click(TARJETA.copia);
      await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
      assert.equal(await p.texto('#elegido'), c.elegido);
      assert.equal(await p.visible('#aviso-archivo'), c.aviso !== null);
      if (c.aviso) assert.equal(await p.texto('#aviso-archivo'), c.aviso);
      assert.deepEqual(await deshabilitados(p), [false, c.chico]);
      if (c.chico) assert.match((await lineasDeDiscos(p))[1], / · demasiado chico para esta imagen$/);
      await p.cerrar();
    });
  }

  it('desconocido: la confirmación lo advierte, el avance cuenta bytes y no llega al 100 % antes del final', async () => {
    const p = await abrirCon('/home/ana/raspios.img.gz', { tamano_archivo: valor(null), tipo_imagen: valor('gzip') });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    await p.pagina.locator('.disco').nth(1).click();  // the small one can be chosen: its size is unknown
    await p.pagina.screenshot({ path: rutaArtefacto('tamano-desconocido-pendrive.png'), fullPage: true, animations: 'disabled' });
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    const [pregunta] = await p.registro('preguntas');
    assert.ok(pregunta.mensaje.startsWith(SIN_TAMANO + '\n\nSe borrará TODO lo que hay en «Pendrive viejo»'), pregunta.mensaje);

    await p.fijarReloj(Date.UTC(2026, 0, 1));
    await p.progreso({ etapa: 'escribiendo', hecho: 0, total: 8 * GB });
    await p.fijarReloj(Date.UTC(2026, 0, 1, 0, 0, 4));
    for (const [hecho, ancho] of [[4 * GB, 50], [8 * GB, 99], [9 * GB, 99]]) {
      await p.progreso({ etapa: 'escribiendo', hecho, total: 8 * GB });
      assert.equal(await p.pagina.locator('#barra').evaluate((b) => parseFloat(b.style.width)), ancho);
      const texto = await p.texto('#avance-texto');
      assert.doesNotMatch(texto, /%/);
      assert.match(texto, / leídos de 8,0 GB del archivo comprimido · tamaño de la imagen desconocido/);
    }
    assert.doesNotMatch(await p.pagina.title(), /%/);
    await p.pagina.screenshot({ path: rutaArtefacto('tamano-desconocido-avance.png'), fullPage: true, animations: 'disabled' });
    // The verification afterwards knows what it reads: its own percentage.
    await p.progreso({ etapa: 'verificando', hecho: 10 * MB, total: 20 * MB });
    assert.match(await p.texto('#avance-texto'), /^50 % · /);
    await p.cerrar();
  });
});

describe('una ISO de Windows elegida como «Otro archivo ISO…» o soltada', () => {
  for (const como of ['tarjeta', 'soltada']) {
    it(`(${como}) se ofrece prepararla como instalador de Windows antes de borrar nada`, async () => {
      const ruta = '/home/ana/Descargas/Win11_24H2_Spanish_x64.iso';
      const p = await abrirCon(ruta, { tamano_archivo: valor(5 * GB), tipo_imagen: valor('udf'), iso_de_windows: valor(true) });
      if (como === 'tarjeta') await p.click(TARJETA.copia);
      else await p.pagina.evaluate((r) => window.__falso.emitir('archivo_soltado', { ruta: r }), ruta);
      await p.esperar(() => p.pantalla(), 'paso-pendrive');
      await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
      assert.deepEqual(await p.llamadas('iso_de_windows'), [{ ruta }]);
      assert.equal(await p.visible('#aviso-windows'), true);
      assert.equal((await p.texto('#aviso-windows span')), ES_DE_WINDOWS);
      assert.deepEqual(await deshabilitados(p), [false, true]);
      if (como === 'tarjeta') {
        await p.pagina.screenshot({ path: rutaArtefacto('iso-de-windows-como-copia.png'), fullPage: true, animations: 'disabled' });
      }

      await p.click('#cambiar-a-windows');
      await p.esperar(() => p.texto('#elegido'), 'Vas a preparar: Windows (Win11_24H2_Spanish_x64.iso) (5,0 GB)');
      assert.equal(await p.visible('#aviso-windows'), false);
      await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
      assert.deepEqual(await deshabilitados(p), [false, false]);  // a Windows pendrive is not a copy of the ISO
      await p.pagina.locator('.disco').first().click();
      await p.click('#preparar');
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      const [llamada] = await p.llamadas('preparar');
      assert.equal(llamada.modo, 'windows');
      assert.equal(llamada.origen, ruta);
      await p.cerrar();
    });
  }

  it('si se deja como copia, la confirmación lo vuelve a decir', async () => {
    const p = await abrirCon('/iso/win.iso', { tamano_archivo: valor(5 * GB), tipo_imagen: valor('iso9660'), iso_de_windows: valor(true) });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    await p.pagina.locator('.disco').first().click();
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    const [pregunta] = await p.registro('preguntas');
    assert.ok(pregunta.mensaje.startsWith('Esta ISO es de Windows y se copiará tal cual: así no arrancará desde un pendrive.\n\n'));
    assert.equal((await p.llamadas('preparar'))[0].modo, 'copia');
    await p.cerrar();
  });

  it('una ISO que no es de Windows no muestra el aviso, y si no se puede mirar se deja al ayudante', async () => {
    for (const respuesta of [valor(false), error('Input/output error (os error 5)')]) {
      const p = await abrirCon('/iso/debian.iso', { tamano_archivo: valor(GB), iso_de_windows: respuesta });
      await p.click(TARJETA.copia);
      await p.esperar(() => p.pantalla(), 'paso-pendrive');
      assert.equal(await p.visible('#aviso-windows'), false);
      await p.cerrar();
    }
  });
});

describe('lo que se averigua al elegir el archivo', () => {
  it('una ISO que no es de Windows en la tarjeta de Windows se rechaza al elegirla', async () => {
    const p = await abrirCon('C:\\ISO\\ubuntu-24.04.iso', { tamano_archivo: valor(6 * GB), iso_de_windows: valor(false) });
    await p.click(TARJETA.windows);
    await p.esperar(() => p.visible('#archivo-rechazado'), true);
    assert.equal(await p.texto('#archivo-rechazado'), '«ubuntu-24.04.iso» no es una ISO de instalación de Windows: no ' +
      'tiene sources/install.wim (ni install.esd) y bootmgr. Si es de Linux o de otro sistema, elígela en «Otro archivo ISO».');
    assert.equal(await p.pantalla(), 'paso-sistema');
    assert.deepEqual((await p.comandosLlamados()).filter((n) => n === 'listar_discos' || n === 'preparar'), []);
    await p.pagina.screenshot({ path: rutaArtefacto('iso-de-linux-en-windows.png'), fullPage: true, animations: 'disabled' });
    await p.cerrar();
  });

  it('un archivo que no se puede leer se rechaza al elegirlo, con una frase antes del texto del sistema', async () => {
    const p = await abrirCon('/media/ana/VIEJO/imagen.iso', { tamano_archivo: error('No such file or directory (os error 2)') });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.visible('#archivo-rechazado'), true);
    assert.equal(await p.texto('#archivo-rechazado'), 'No se puede leer «imagen.iso»: puede que se haya movido o borrado, o ' +
      'que no tengas permiso para leerlo. Elige el archivo otra vez. (Detalle: No such file or directory (os error 2))');
    assert.equal(await p.pantalla(), 'paso-sistema');
    await p.cerrar();
  });

  it('un archivo que no es una imagen de disco se avisa ya en la pantalla del pendrive', async () => {
    const p = await abrirCon('/home/ana/notas.pdf', { tamano_archivo: valor(4096), tipo_imagen: valor('desconocida') });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pantalla(), 'paso-pendrive');
    assert.equal(await p.visible('#aviso-archivo'), true);
    assert.equal(await p.texto('#aviso-archivo'), NO_ARRANCABLE);
    await p.cerrar();
  });

  it('el pendrive donde está guardada la imagen no se ofrece, y dice por qué', async () => {
    const conImagen = { ...SANDISK, detalle: 'Disco sdc · /media/ana/DATOS /media/ana/OTRO' };
    const parecido = { ...KINGSTON, detalle: 'Disco sdb · /media/ana/DAT' };
    const p = await abrirCon('/media/ana/DATOS/isos/debian.iso', {
      tamano_archivo: valor(GB), listar_discos: valor([parecido, conImagen]),
    });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    assert.deepEqual(await deshabilitados(p), [false, true]);
    assert.match((await lineasDeDiscos(p))[1], / · aquí está guardada la imagen elegida: no se puede borrar para grabarla$/);
    await p.pagina.screenshot({ path: rutaArtefacto('imagen-en-un-pendrive.png'), fullPage: true, animations: 'disabled' });
    await p.cerrar();
  });
});

describe('palabras a su tiempo', () => {
  it('«No desconectes el pendrive» aparece solo cuando el ayudante ya trabaja en él', async () => {
    const p = await abrirCon('/iso/debian.iso', { tamano_archivo: valor(GB) });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    await p.pagina.locator('.disco').first().click();
    await p.click('#preparar');
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    assert.equal(await p.visible('#no-desconectes'), false);  // still waiting for the password
    await p.progreso({ etapa: 'preparando', texto: 'Borrando el pendrive' });
    assert.equal(await p.visible('#no-desconectes'), true);
    await p.cerrar();
  });

  it('la pantalla del pendrive para dejarlo como nuevo no habla de cambiar de sistema', async () => {
    const p = await abrirCon(null, { tamano_archivo: valor(GB) }, { archivos: [] });
    for (const [tarjeta, texto] of [['.tarjeta[data-tipo="formatear"]', '← Volver'], [TARJETA.copia, '← Cambiar sistema']]) {
      if (tarjeta === TARJETA.copia) await p.pagina.evaluate(() => window.__falso.guion.archivos.push('/iso/debian.iso'));
      await p.click(tarjeta);
      await p.esperar(() => p.pantalla(), 'paso-pendrive');
      assert.equal(await p.texto('#volver-1'), texto);
      await p.click('#volver-1');
    }
    await p.cerrar();
  });
});

describe('un final honesto', () => {
  const A_MEDIAS = '«Kingston DataTraveler» quedó a medio grabar: así no sirve para arrancar ni para guardar ' +
    'archivos. Vuelve a prepararlo, o déjalo como nuevo.';
  const casos = [
    { caso: 'un fallo a medio grabar', cancelar: false, fallo: 'No se pudo escribir en el pendrive: Input/output error (os error 5)', titulo: 'No se pudo preparar el pendrive', aMedias: true },
    { caso: 'una cancelación a medio grabar', cancelar: true, fallo: 'Grabación cancelada: el pendrive quedó a medio escribir; vuelve a prepararlo antes de usarlo.', titulo: 'Grabación cancelada', aMedias: true },
    { caso: 'una cancelación antes de tocarlo', cancelar: true, fallo: 'Grabación cancelada: no se tocó el pendrive.', titulo: 'Grabación cancelada', aMedias: false },
  ];
  for (const c of casos) {
    it(c.caso, async () => {
      const p = await abrirCon('/iso/debian.iso', { tamano_archivo: valor(GB), cancelar: valor(true) });
      await p.click(TARJETA.copia);
      await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
      await p.pagina.locator('.disco').first().click();
      await p.click('#preparar');
      await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
      if (c.cancelar) await p.click('#cancelar');
      await p.resolver('preparar', error(c.fallo));
      await p.esperar(() => p.pantalla(), 'paso-fin');
      assert.equal(await p.texto('#error-titulo'), c.titulo);
      assert.equal(await p.visible('#fin-a-medias'), c.aMedias);
      assert.equal(await p.visible('#dejar-como-nuevo'), c.aMedias);
      if (c.aMedias) {
        assert.equal(await p.texto('#fin-a-medias'), A_MEDIAS);
        if (c.cancelar) await p.pagina.screenshot({ path: rutaArtefacto('cancelada-a-medias.png'), fullPage: true, animations: 'disabled' });
        await p.click('#dejar-como-nuevo');
        await p.esperar(() => p.texto('#elegido'), 'Vas a dejar el pendrive como nuevo: quedará vacío, para guardar archivos.');
      }
      await p.cerrar();
    });
  }
});

describe('«Reintentar» solo donde puede salir bien', () => {
  const casos = [
    { fallo: 'No se pudo descargar: Se cortó la conexión con el servidor. Vuelve a intentarlo: seguirá desde donde iba.', reintentar: true },
    { fallo: 'Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.', reintentar: true },
    { fallo: 'No se dio el permiso de administrador: no se tocó el pendrive.', reintentar: true },
    { fallo: 'Error al escribir en el pendrive: Input/output error (os error 5)', reintentar: true },
    { fallo: 'La imagen no coincide con debian.iso.sha256: está dañada o no es la original. Vuelve a descargarla.', reintentar: false },
    { fallo: 'La imagen comprimida está dañada o incompleta (datos dañados).', reintentar: false },
    { fallo: 'El pendrive es más chico que la ISO.', reintentar: false },
    { fallo: 'Esa ISO no parece ser de Windows (no tiene la carpeta «sources»). Para otros sistemas elige «Otro archivo ISO».', reintentar: false },
    { fallo: 'Error al escribir en el pendrive: No space left on device (os error 28)', reintentar: false },
    { fallo: 'El pendrive no guardó bien la imagen: al leerla de nuevo no coincide (primera diferencia en el MiB 3). Prueba con otro pendrive.', reintentar: false },
  ];
  it('según lo que falló', async () => {
    for (const c of casos) {
      const p = await abrirCon('/iso/debian.iso', { tamano_archivo: valor(GB), preparar: error(c.fallo) });
      await p.click(TARJETA.copia);
      await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
      await p.pagina.locator('.disco').first().click();
      await p.click('#preparar');
      await p.esperar(() => p.pantalla(), 'paso-fin');
      assert.equal(await p.texto('#error-texto'), c.fallo);
      assert.equal(await p.visible('#reintentar'), c.reintentar, c.fallo);
      await p.cerrar();
    }
  });

  it('«Dejar el pendrive como nuevo» trae elegido el pendrive que quedó a medio grabar', async () => {
    const p = await abrirCon('/iso/debian.iso', { tamano_archivo: valor(GB), preparar: error('Error al escribir en el pendrive: Input/output error (os error 5)') });
    await p.click(TARJETA.copia);
    await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 2);
    await p.pagina.locator('.disco').nth(1).click();
    await p.click('#preparar');
    await p.esperar(() => p.pantalla(), 'paso-fin');
    await p.click('#dejar-como-nuevo');
    await p.esperar(() => p.pagina.locator('#lista-discos .disco input').evaluateAll((cs) => cs.map((c) => c.checked)), [false, true]);
    assert.equal(await p.pagina.locator('#preparar').isDisabled(), false);
    await p.cerrar();
  });
});
