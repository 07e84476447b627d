'use strict';
// A local image with a checksum file beside it (command suma_imagen): the confirmation names the file
// and its signature before anything is erased, and the ready screen says the image matched it.
const assert = require('node:assert/strict');
const { describe, it } = require('node:test');
const { usarNavegador, GB } = require('./entorno');
const { KINGSTON, valor, error, PENDIENTE } = require('./datos');

const entorno = usarNavegador();
const RUTA = '/home/ana/Descargas/debian-12.iso';
const BORRAR = 'Se borrará TODO lo que hay en «Kingston DataTraveler» (16 GB, USB · /dev/sdb).\n\n';
const FIRMADA = 'La imagen se comprobará con SHA256SUMS (firmada por Debian CD signing key <debian-cd@lists.debian.org>).';
const SIN_CLAVE = 'La imagen se comprobará con SHA256SUMS (firma sin comprobar: no hay clave de confianza para ella).';
const MALA = 'No se puede confiar en SHA256SUMS: su firma no es válida (Bad signature). No se tocó nada.';

async function prepararArchivo(suma) {
  const p = await entorno.abrir({
    comandos: { catalogo: error('sin red'), tamano_archivo: valor(2 * GB), tipo_imagen: valor('iso9660'), suma_imagen: suma, listar_discos: valor([KINGSTON]), preparar: PENDIENTE },
    archivos: [RUTA],
    confirmaciones: [true],
  });
  await p.click('.tarjeta[data-tipo="archivo"]');
  await p.esperar(() => p.pagina.locator('#lista-discos .disco').count(), 1);
  await p.click('.disco');
  await p.click('#preparar');
  await p.esperar(async () => (await p.registro('preguntas')).length, 1);
  return p;
}

describe('el archivo de sumas junto a la imagen', () => {
  const casos = [
    { caso: 'firmado', suma: valor({ archivo: 'SHA256SUMS', texto: FIRMADA, valida: true }), linea: FIRMADA + '\n\n' },
    { caso: 'firmado con una clave que no está', suma: valor({ archivo: 'SHA256SUMS', texto: SIN_CLAVE, valida: true }), linea: SIN_CLAVE + '\n\n' },
    { caso: 'con una firma mala', suma: valor({ archivo: null, texto: MALA, valida: false }), linea: MALA + '\n\n' },
    { caso: 'sin archivo de sumas', suma: valor(null), linea: '' },
    { caso: 'sin respuesta', suma: error('fallo'), linea: '' },
  ];
  for (const c of casos) {
    it(`la confirmación lo nombra antes de borrar: ${c.caso}`, async () => {
      const p = await prepararArchivo(c.suma);
      assert.deepEqual(await p.llamadas('suma_imagen'), [{ ruta: RUTA }]);
      const [pregunta] = await p.registro('preguntas');
      assert.equal(pregunta.mensaje, BORRAR + c.linea + '¿Continuar?');
      await p.cerrar();
    });
  }

  it('la pantalla final dice con qué archivo se comprobó la imagen', async () => {
    const p = await prepararArchivo(valor({ archivo: 'SHA256SUMS', texto: FIRMADA, valida: true }));
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    await p.progreso({ etapa: 'comprobando', texto: FIRMADA });
    await p.progreso({ etapa: 'escribiendo', hecho: 2 * GB, total: 2 * GB });
    await p.progreso({ etapa: 'comprobada', texto: 'Imagen comprobada con SHA256SUMS ✓' });
    await p.progreso({ etapa: 'listo', texto: '' });
    await p.resolver('preparar', valor(null));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.visible('#fin-suma'), true);
    assert.equal(await p.texto('#fin-suma'), 'Imagen comprobada con SHA256SUMS ✓');
    await p.cerrar();
  });

  it('una imagen que no coincide termina en el error del ayudante, sin la línea', async () => {
    const p = await prepararArchivo(valor({ archivo: 'SHA256SUMS', texto: FIRMADA, valida: true }));
    await p.esperar(async () => (await p.llamadas('preparar')).length, 1);
    const texto = 'La imagen no coincide con SHA256SUMS: está dañada o no es la original. Vuelve a descargarla.';
    await p.progreso({ etapa: 'error', texto });
    await p.resolver('preparar', error(texto));
    await p.esperar(() => p.pantalla(), 'paso-fin');
    assert.equal(await p.visible('#fin-suma'), false);
    assert.equal(await p.texto('#error-texto'), texto);
    await p.cerrar();
  });
});
