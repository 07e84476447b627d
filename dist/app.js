/*
 * The setup page: four screens (what to install, which pendrive, progress, result).
 *
 * The window puts one global object in place before this script runs; it is the page's only
 * way out of itself:
 *
 * window.vorlane = {
 *   invocar(comando, argumentos) -> Promise   // resolves with the command's JSON result, rejects with the failure text (a string)
 *   escuchar(evento, manejador)               // manejador(payload) for every event of that name, in order
 *   abrirArchivo({titulo, filtros: [{nombre, extensiones: [...]}]}) -> Promise<string|null>  // one file; null when cancelled
 *   preguntar(mensaje, {titulo, tipo: "warning", aceptar, cancelar}) -> Promise<boolean>      // true only for the confirming button
 *   abrirDireccion(url) -> Promise<void>      // the native side opens only https:// addresses
 *   notificar(texto) -> Promise<boolean>      // desktop notification, only while the window is not active
 * }
 *
 * A file dropped on the window arrives as the event `archivo_soltado`: {ruta} for one image file,
 * {error} with the sentence to show for anything else. The page never reads a path from a drop itself.
 *
 * The host of the maker's web site is written as @VORLANE_SITIO@; the build puts the real one in.
 */
'use strict';

const SITIO = '@VORLANE_SITIO@';

// Outside links by key; the catalog's `windows` object may replace or add entries.
const PAGINAS = {
  win11: 'https://www.microsoft.com/es-es/software-download/windows11',
  win10: 'https://www.microsoft.com/es-es/software-download/windows10ISO',
  soporte: 'https://' + SITIO + '/descargas',
};

// Stage titles of the progress screen; stages without a title (listo, error) are not shown.
const ETAPAS = {
  'descargando': 'Descargando',
  'descargando-grabando': 'Descargando y grabando en el pendrive',
  'verificando': 'Comprobando que la descarga esté intacta',
  'preparando': 'Preparando el pendrive',
  'escribiendo': 'Grabando en el pendrive',
  'copiando': 'Copiando archivos al pendrive',
  'dividiendo': 'Dividiendo install.wim',
  'terminando': 'Terminando de grabar',
  'reintentando': 'Reconectando con el servidor',
};
// While the pendrive is being written a stage may mean something else than during the download:
// `verificando` is then the pendrive read back and compared with the image.
const ETAPAS_GRABACION = {
  'verificando': 'Verificando el pendrive',
};

// The ready screen's note on a pendrive read back after the write: an image compared byte for byte,
// or the files of a Windows installer compared one by one.
const VERIFICADO = {
  'copia': '✓ Pendrive verificado: se leyó de nuevo entero y guarda la imagen tal cual.',
  'windows': '✓ Pendrive verificado: se leyeron de nuevo todos sus archivos y son idénticos a los de la ISO.',
};
// The same note after a run on several pendrives, when every one that ended well was read back.
const VERIFICADOS = {
  'copia': '✓ Pendrives verificados: se leyó de nuevo cada uno entero y guardan la imagen tal cual.',
  'windows': '✓ Pendrives verificados: se leyeron de nuevo todos sus archivos y son idénticos a los de la ISO.',
};

const FILTRO_IMAGEN = { nombre: 'Imagen ISO', extensiones: ['iso', 'ISO', 'img', 'IMG'] };
// A raw copy also takes an image compressed whole (.img.xz and the like) or alone in a .zip.
const FILTRO_COMPRIMIDA = {
  nombre: 'Imagen comprimida',
  extensiones: ['xz', 'XZ', 'gz', 'GZ', 'bz2', 'BZ2', 'zst', 'ZST', 'zip', 'ZIP'],
};
// The filter the any-image dialog opens with: images and compressed images alike.
const FILTRO_TODAS = {
  nombre: 'Imágenes de disco (ISO, IMG y comprimidas)',
  extensiones: [...FILTRO_IMAGEN.extensiones, ...FILTRO_COMPRIMIDA.extensiones],
};
const PASOS = ['paso-sistema', 'paso-pendrive', 'paso-avance', 'paso-fin'];
// Screens that Escape leaves for the first one; the progress screen is never left while writing.
const ESCAPE_VUELVE = ['paso-pendrive', 'paso-fin'];

// A pendrive of more than this many bytes (decimal, as disks are sold) is more likely a backup disk.
const DISCO_GRANDE = 128e9;
// How often the pendrive screen looks for disks that were plugged in or pulled out.
const INTERVALO_DISCOS_MS = 2000;
// How long «Reintentar» on the catalog says "Buscando…" at the least.
const ESPERA_REINTENTO_MS = 800;
// The no-connection notice as the markup has it.
const SIN_CONEXION = document.getElementById('sin-conexion').textContent;
// Said when a run is stopped before anything reached the pendrive (the helper says the same).
const CANCELADA_SIN_TOCAR = 'Grabación cancelada: no se tocó el pendrive.';
// How often a request to stop is sent again while no step of the run has taken it yet.
const INTERVALO_CANCELAR_MS = 300;
// The helper's text for a write that ran out of room.
const SIN_ESPACIO = /No space left on device|\(os error 28\)/;
// Failures that the same attempt would meet again: a damaged or untrusted image, one that is no Windows
// installer or does not fit, a pendrive that is too small, fake or does not keep what is written, an
// order the window would send the same way. Anything else (a cut connection, a pendrive pulled out, a
// cancel, a password not given) may go well the next time.
const SIN_REINTENTO = [
  /está dañada|no es la original|La imagen comprimida está dañada/,
  /no parece ser de Windows|no es una ISO de instalación de Windows|no cabe en FAT32|que una ISO de Windows no trae/,
  /más chico que la ISO|elige un pendrive más grande|demasiado chico/,
  /no guarda datos más allá|parece falsificado|no guardó bien/,
  /La imagen está vacía|tiene más de un archivo|necesita más de \d+ MiB de memoria|La imagen no está comprimida/,
  /No se puede confiar en|La imagen está guardada en ese mismo pendrive/,
  /^modo inválido$|^Solo se descarga por https$/,
];
// Whether trying again as it is may succeed; a pendrive that filled up while written is not (it is
// smaller than it says), the computer's disk filled by a download is (once room is made).
function sePuedeReintentar(fallo, alGrabar) {
  if (alGrabar && SIN_ESPACIO.test(fallo)) return false;
  return !SIN_REINTENTO.some((patron) => patron.test(fallo));
}
// Whether a failure may have left the pendrive half-written: the helper had its turn and did not say
// the pendrive was left untouched.
const dejaAMedias = (fallo) => !/no se tocó/i.test(fallo);
// Kinds of file (command tipo_imagen) that a Windows installer can be made from: CD/DVD images.
const TIPOS_OPTICOS = ['iso9660', 'udf'];
// Said on the pendrive screen and in the confirmation when the image's size is not known beforehand.
const SIN_TAMANO = 'No se sabe cuánto ocupa la imagen descomprimida: si el pendrive es demasiado chico, ' +
  'se sabrá recién al grabar, y quedará a medio grabar.';
const NO_ARRANCABLE = 'Este archivo no parece una imagen de disco arrancable: no es una ISO ni una imagen de ' +
  'disco. Si lo grabas, el pendrive no servirá para arrancar un computador ni para instalar un sistema.';

let eleccion = null;      // {nombre, modo, tamano, ruta, tipo} or {nombre, modo, tamano, descarga} (with `ruta` too once downloaded), or {nombre, modo: 'formatear'}
let discoElegido = null;  // the Disco whose radio button is checked
let discosMarcados = [];  // with «Varios a la vez»: the Discos whose boxes are ticked, in list order
let discosDibujados = null; // the disk list as last drawn (null while none is)
let inicioEtapa = { etapa: null, t: 0, hecho: 0 };
let grabando = false;      // `preparar` is running: the records come from the helper
let verificado = false;    // the helper read the whole pendrive back and it matched
let sumaComprobada = '';  // the helper's line after the image matched the checksum file beside it
let busquedasDiscos = 0;  // listar_discos calls still unanswered
let rondaDiscos = 0;      // bumped by every full search, so an older automatic answer is dropped
let firmaDiscos = null;   // the disk list as last drawn, to leave an unchanged list alone
let relojDiscos = null;
let corrida = null;       // the run on the progress screen: {cancelada, terminada}
let mismaImagen = null;   // what the last finished run wrote, for writing it again to another pendrive
let discoListo = null;    // the pendrive of the last run that ended well, until it is ejected
let discoAMedias = null;  // the pendrive the last one-pendrive run left half-written
let reintentarCon = null; // after several pendrives: those «Reintentar» goes over again
let discoPropuesto = null; // chosen in the next list drawn, when it is in it (giving back a half-written one)
// A run on several pendrives: `estados` holds, by disk id, its row on the progress screen, its stage,
// its percentage and its own final record; `resumen` is the helper's last line, without a disk.
let avanceVarios = null;
let buscandoCatalogo = false; // a `catalogo` call is unanswered

// The window's title as the markup has it; while a run goes on, its percentage comes first.
const TITULO = document.title;

const $ = (id) => document.getElementById(id);

function invocar(comando, argumentos) {
  return window.vorlane.invocar(comando, argumentos || {});
}

// Failures arrive as text; anything else thrown on the way is turned into text too.
function textoDeFallo(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// A link the system cannot open (no browser set up) shows its address to copy instead.
async function abrir(url) {
  if (typeof url !== 'string') return;
  try {
    await window.vorlane.abrirDireccion(url);
  } catch (e) {
    // Only addresses the window would open are offered; any other was refused on purpose.
    if (url.startsWith('https://')) mostrarDireccion(url);
  }
}

function mostrarDireccion(url) {
  const dialogo = $('enlace-manual');
  $('enlace-direccion').value = url;
  $('enlace-copiar').textContent = 'Copiar';
  if (!dialogo.open) dialogo.showModal();
  $('enlace-direccion').focus();
  $('enlace-direccion').select();
}

async function copiarDireccion() {
  const campo = $('enlace-direccion');
  let copiada = false;
  try {
    await navigator.clipboard.writeText(campo.value);
    copiada = true;
  } catch (e) {
    campo.focus();
    campo.select();
    copiada = document.execCommand('copy');
  }
  $('enlace-copiar').textContent = copiada ? '✓ Copiada' : 'Selecciónala y cópiala con Ctrl+C';
}

// Sizes in units of 1024: GB as whole numbers from 10 GB up and with one decimal (comma) from
// 1 GB; below that whole MB, and whole KB (rounded up) below 1 MB, so no size reads as nothing.
function gb(bytes) {
  if (!bytes) return '';
  const g = bytes / 1073741824;
  if (g >= 10) return Math.round(g) + ' GB';
  if (g >= 1) return g.toFixed(1).replace('.', ',') + ' GB';
  const mb = bytes / 1048576;
  if (mb >= 1) return Math.round(mb) + ' MB';
  return Math.ceil(bytes / 1024) + ' KB';
}

function pasoVisible() {
  return PASOS.find((paso) => !$(paso).hidden);
}

// The new screen takes the focus (its visible heading), so keyboard and screen reader users
// start reading where the screen starts.
function mostrar(id) {
  for (const paso of PASOS) $(paso).hidden = paso !== id;
  $('aviso-soltar').hidden = true;
  window.scrollTo(0, 0);
  const titulo = [...$(id).querySelectorAll('h2')].find((h) => h.getClientRects().length > 0);
  if (titulo) titulo.focus({ preventScroll: true });
  if (id === 'paso-pendrive') programarRevisionDiscos();
  else detenerRevisionDiscos();
}

function elemento(etiqueta, clase, texto) {
  const e = document.createElement(etiqueta);
  if (clase) e.className = clase;
  if (texto) e.textContent = texto;
  return e;
}

function tarjeta({ logo, letra, titulo, etiqueta, detalle, destacada, accion }) {
  const boton = elemento('button', destacada ? 'tarjeta destacada' : 'tarjeta');
  boton.type = 'button';
  const tile = elemento('span', 'logo ' + logo, letra);
  tile.setAttribute('aria-hidden', 'true');
  boton.append(tile);
  const texto = elemento('span', 'texto');
  const negrita = elemento('b', '', titulo);
  if (etiqueta) negrita.append(' ', elemento('span', 'etiqueta', etiqueta));
  texto.append(negrita, elemento('small', '', detalle));
  boton.append(texto);
  boton.addEventListener('click', accion);
  return boton;
}

const comoTexto = (valor) => (valor === undefined || valor === null ? '' : String(valor));
const nombreCompleto = (entrada) => (comoTexto(entrada.nombre) + ' ' + comoTexto(entrada.version)).trim();
const entradas = (lista) => (Array.isArray(lista) ? lista.filter((e) => e && typeof e === 'object') : []);

// The catalog's ids become class names; only plain ids are styled, so an odd id cannot add classes.
function claseLogo(id) {
  return typeof id === 'string' && /^[a-z0-9_-]+$/i.test(id) ? 'logo-' + id : '';
}

// Stand-ins of the size of real cards while the catalog loads, so that the cards below do not
// move under the pointer when it arrives.
function marcador(destacada, texto) {
  const caja = elemento('div', destacada ? 'tarjeta destacada marcador' : 'tarjeta marcador');
  const logo = elemento('span', 'logo');
  logo.setAttribute('aria-hidden', 'true');
  const linea = elemento('span', 'texto');
  linea.append(elemento('b', '', texto || '\u00a0'), elemento('small', '', '\u00a0'));
  caja.append(logo, linea);
  return caja;
}

// While «Reintentar» asks again (`reintento`), the notice stays and its button says it is looking.
function catalogoCargando(si, reintento = false) {
  $('sin-conexion').hidden = !reintento;
  $('reintentar-catalogo').hidden = !reintento;
  $('reintentar-catalogo').textContent = reintento ? 'Buscando…' : 'Reintentar';
  $('reintentar-catalogo').setAttribute('aria-disabled', String(reintento));
  $('lista-vsos').setAttribute('aria-busy', String(si));
  $('lista-vsos').replaceChildren(...(si ? [marcador(true, 'Cargando el catálogo…')] : []));
  $('lista-linux').replaceChildren(...(si ? [marcador(false), marcador(false)] : []));
  $('titulo-linux').hidden = !si;
}

// `reintento`: asked again from the notice's «Reintentar», which then shows "Buscando…" for at least
// ESPERA_REINTENTO_MS, so an answer that comes at once is still seen to be a new one.
async function cargarCatalogo(reintento = false) {
  if (reintento && buscandoCatalogo) return;
  buscandoCatalogo = true;
  catalogoCargando(true, reintento);
  const espera = reintento ? new Promise((listo) => setTimeout(listo, ESPERA_REINTENTO_MS)) : null;
  let catalogo;
  let sinConexion = false;
  try {
    catalogo = await invocar('catalogo');
  } catch (e) {
    sinConexion = true;
  }
  await espera;
  buscandoCatalogo = false;
  catalogoCargando(false);
  if (sinConexion) {
    $('sin-conexion').textContent = reintento ? 'Sigue sin conexión con ' + SITIO + ': puedes usar un archivo ISO que ya tengas.'
      : SIN_CONEXION;
    $('sin-conexion').hidden = false;
    $('reintentar-catalogo').hidden = false;
    return;
  }
  const documento = catalogo && typeof catalogo === 'object' ? catalogo : {};

  for (const entrada of entradas(documento.vsos)) {
    $('lista-vsos').append(tarjeta({
      logo: 'logo-vsos',
      letra: 'VS',
      titulo: nombreCompleto(entrada),
      etiqueta: 'Recomendado',
      detalle: comoTexto(entrada.descripcion) + ' · ' + gb(entrada.tamano) + ' · se descarga desde ' + SITIO,
      destacada: true,
      accion: () => elegirDescarga(entrada),
    }));
  }

  const linux = entradas(documento.linux);
  $('titulo-linux').hidden = linux.length === 0;
  for (const entrada of linux) {
    $('lista-linux').append(tarjeta({
      logo: claseLogo(entrada.id),
      letra: Array.from(comoTexto(entrada.nombre))[0] || '',
      titulo: nombreCompleto(entrada),
      detalle: comoTexto(entrada.descripcion) + ' · ' + gb(entrada.tamano),
      accion: () => elegirDescarga(entrada),
    }));
  }

  const enlaces = documento.windows;
  if (enlaces && typeof enlaces === 'object' && !Array.isArray(enlaces)) {
    for (const [clave, direccion] of Object.entries(enlaces)) {
      if (typeof direccion === 'string') PAGINAS[clave] = direccion;
    }
  }
}

function elegirDescarga(entrada) {
  eleccion = { nombre: nombreCompleto(entrada), modo: 'copia', tamano: entrada.tamano, descarga: entrada };
  irAPendrive();
}

async function elegirArchivo(modo) {
  let ruta = null;
  try {
    ruta = await window.vorlane.abrirArchivo({
      titulo: modo === 'windows' ? 'Elige la ISO de Windows' : 'Elige una imagen de disco',
      filtros: modo === 'windows' ? [FILTRO_IMAGEN] : [FILTRO_TODAS, FILTRO_IMAGEN, FILTRO_COMPRIMIDA],
    });
  } catch (e) {
    return;
  }
  if (typeof ruta !== 'string' || ruta === '') return;
  await usarArchivo(ruta, modo, $('archivo-rechazado'));
}

// A chosen file becomes the choice once it is looked at; a refusal is put into `aviso`.
async function usarArchivo(ruta, modo, aviso) {
  const archivo = ruta.split(/[\\/]/).pop();
  $('archivo-rechazado').hidden = true;
  // A file that cannot be read now is refused at once, not after the password. null: a compressed image
  // whose size is only known once it is written.
  let tamano = 0;
  let sinTamano = false;
  try {
    const respuesta = await invocar('tamano_archivo', { ruta });
    if (typeof respuesta === 'number') tamano = respuesta;
    sinTamano = respuesta === null;
  } catch (e) {
    aviso.textContent = 'No se puede leer «' + archivo + '»: puede que se haya movido o borrado, o que no ' +
      'tengas permiso para leerlo. Elige el archivo otra vez. (Detalle: ' + textoDeFallo(e) + ')';
    aviso.hidden = false;
    return;
  }
  // A file that cannot be looked at is left to the helper, which looks at it again before erasing.
  let tipo = null;
  try {
    const respuesta = await invocar('tipo_imagen', { ruta });
    if (typeof respuesta === 'string') tipo = respuesta;
  } catch (e) {
    tipo = null;
  }
  // A CD/DVD image is looked into: a Windows installer is not a byte-for-byte copy, and only one is
  // made into a Windows pendrive. When it cannot be read the helper looks again.
  let windows = null;
  if (TIPOS_OPTICOS.includes(tipo)) {
    try {
      const respuesta = await invocar('iso_de_windows', { ruta });
      if (typeof respuesta === 'boolean') windows = respuesta;
    } catch (e) {
      windows = null;
    }
  }
  const rechazo = rechazoDeArchivo(archivo, modo, tipo, windows);
  if (rechazo) {
    aviso.textContent = rechazo;
    aviso.hidden = false;
    return;
  }
  eleccion = { nombre: nombreDeArchivo(archivo, modo), archivo, modo, tamano, sinTamano, ruta, tipo, windows };
  irAPendrive();
}

// A file dropped on the window is chosen as "Otro archivo ISO…" would choose it; the window has
// checked that it is one local file with an image's extension. While a run goes on nothing changes.
function alSoltarArchivo(soltado) {
  if (!soltado || typeof soltado !== 'object') return;
  const aviso = $('aviso-soltar');
  aviso.hidden = true;
  let rechazo = '';
  if (corrida !== null && !corrida.terminada) {
    rechazo = 'Se está preparando el pendrive: espera a que termine para elegir otra imagen.';
  } else if (typeof soltado.ruta !== 'string' || soltado.ruta === '') {
    rechazo = comoTexto(soltado.error) || 'No se pudo usar lo que se soltó: suelta un solo archivo de imagen.';
  }
  if (rechazo) {
    aviso.textContent = rechazo;
    aviso.hidden = false;
    return;
  }
  usarArchivo(soltado.ruta, 'copia', aviso);
}

const nombreDeArchivo = (archivo, modo) => (modo === 'windows' ? 'Windows (' + archivo + ')' : archivo);

// Why a chosen file cannot be written at all, or the empty text: an empty file has nothing to write,
// and a Windows installer is made only from a Windows installer ISO.
function rechazoDeArchivo(archivo, modo, tipo, windows) {
  if (tipo === 'vacia') {
    return '«' + archivo + '» está vacío (0 bytes): no es una imagen que se pueda grabar. Si es una descarga, ' +
      'se cortó; vuelve a descargarla.';
  }
  if (modo === 'windows' && tipo !== null && !TIPOS_OPTICOS.includes(tipo)) {
    return '«' + archivo + '» no es una ISO, así que no puede ser la de Windows. Para otros sistemas elige ' +
      '«Otro archivo ISO».';
  }
  if (modo === 'windows' && windows === false) {
    return '«' + archivo + '» no es una ISO de instalación de Windows: no tiene sources/install.wim (ni ' +
      'install.esd) y bootmgr. Si es de Linux o de otro sistema, elígela en «Otro archivo ISO».';
  }
  return '';
}

// Giving the pendrive back as plain storage: no image, any pendrive will do.
function elegirFormatear() {
  eleccion = { nombre: 'Dejar el pendrive como nuevo', modo: 'formatear', tamano: 0 };
  irAPendrive();
}

// «Dejar el pendrive como nuevo» for a pendrive left half-written: the same, with that pendrive chosen
// when the list shows it.
function dejarComoNuevo(disco) {
  discoPropuesto = disco;
  elegirFormatear();
}

// «Reintentar» on the final screen: the same run again, after several pendrives only on those a new
// attempt may mend.
function reintentar() {
  if (reintentarCon !== null) discosMarcados = reintentarCon.slice();
  prepararPendrive();
}

const esFormatear = (elegida) => elegida.modo === 'formatear';

// The size as the pendrive screen names it: "(1,2 GB)", "(tamaño desconocido)" or nothing.
function tamanoElegido(elegida) {
  if (elegida.sinTamano) return ' (tamaño desconocido)';
  return elegida.tamano ? ' (' + gb(elegida.tamano) + ')' : '';
}

// What the pendrive screen says about the chosen file before any pendrive is picked: a Windows ISO
// chosen as a plain copy (with the offer to change), an image of unknown size, a file that is no disk
// image.
function avisosDeEleccion() {
  const windows = eleccion.modo === 'copia' && eleccion.windows === true;
  $('aviso-windows').hidden = !windows;
  const avisos = [];
  if (eleccion.sinTamano) avisos.push(SIN_TAMANO);
  if (eleccion.tipo === 'desconocida') avisos.push(NO_ARRANCABLE);
  $('aviso-archivo').textContent = avisos.join(' ');
  $('aviso-archivo').hidden = avisos.length === 0;
}

// «Cambiar» on the Windows notice: the same file, prepared as a Windows installer.
function cambiarAWindows() {
  if (!eleccion || eleccion.modo !== 'copia' || eleccion.windows !== true) return;
  eleccion = { ...eleccion, modo: 'windows', nombre: nombreDeArchivo(eleccion.archivo, 'windows') };
  irAPendrive();
}

function irAPendrive() {
  $('elegido').textContent = esFormatear(eleccion)
    ? 'Vas a dejar el pendrive como nuevo: quedará vacío, para guardar archivos.'
    : 'Vas a preparar: ' + eleccion.nombre + tamanoElegido(eleccion);
  avisosDeEleccion();
  // Giving a pendrive back chooses no system.
  $('volver-1').textContent = esFormatear(eleccion) ? '← Volver' : '← Cambiar sistema';
  // Giving pendrives back is done one at a time.
  $('fila-varios').hidden = esFormatear(eleccion);
  if (esFormatear(eleccion)) $('varios').checked = false;
  mostrar('paso-pendrive');
  cargarDiscos();
}

const variosALaVez = () => !$('fila-varios').hidden && $('varios').checked;

// The pendrives the next run writes, in list order: the ticked ones, or the one chosen.
function pendrivesElegidos() {
  if (variosALaVez()) return discosMarcados.slice();
  return discoElegido ? [discoElegido] : [];
}

function actualizarPreparar() {
  const elegidos = pendrivesElegidos();
  $('preparar').disabled = elegidos.length === 0;
  $('preparar').classList.toggle('peligro', elegidos.some((d) => advertenciaDeDisco(d) !== ''));
  if (!eleccion) return;
  $('preparar').textContent = esFormatear(eleccion) ? 'Dejar como nuevo'
    : elegidos.length > 1 ? 'Preparar ' + elegidos.length + ' pendrives' : 'Preparar pendrive';
}

function olvidarDisco() {
  discoElegido = null;
  discosMarcados = [];
  actualizarPreparar();
}

function esDemasiadoChico(disco) {
  return eleccion.modo === 'copia' && Boolean(eleccion.tamano) && disco.tamano < eleccion.tamano;
}

// Whether the chosen file lies on one of the disk's mounted volumes: erasing it would erase the image
// being written.
function guardaLaImagen(disco) {
  const ruta = eleccion && typeof eleccion.ruta === 'string' ? eleccion.ruta : '';
  if (!ruta) return false;
  const volumenes = partesDelDetalle(disco.detalle)?.volumenes ?? [];
  return volumenes.some((montaje) => {
    const base = montaje.replace(/[\\/]+$/, '');
    return base !== '' && ruta.startsWith(base) && /^[\\/]/.test(ruta.slice(base.length));
  });
}

// `detalle` is "Disco {id}" or "Disco {id} · {volumes}", the volumes being mount points (or drive
// letters) separated by blanks. Any other text is not taken apart.
function partesDelDetalle(detalle) {
  const partes = /^Disco (\S+)(?: · (.+))?$/.exec(comoTexto(detalle));
  if (!partes) return null;
  return { nucleo: partes[1], volumenes: partes[2] ? partes[2].split(' ').filter(Boolean) : [] };
}

// What a person calls a volume: the last part of its mount point.
function nombreDeVolumen(montaje) {
  return montaje.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || montaje;
}

// The kind of disk in the words on its box; the native side sends "usb", "sd" or "extraible".
const TIPOS_DE_DISCO = { usb: 'USB', sd: 'Tarjeta SD', extraible: 'Disco extraíble' };

// The volumes as a person named them: their labels when the list has them, else the names of
// their mount points.
function volumenesDelDisco(disco, partes) {
  const etiquetas = Array.isArray(disco.etiquetas) ? disco.etiquetas.filter((e) => typeof e === 'string' && e) : [];
  if (etiquetas.length > 0) return etiquetas;
  return partes ? partes.volumenes.map(nombreDeVolumen) : [];
}

// The second line of the confirmation for a disk that may not be a pendrive, or the empty text.
function advertenciaDeDisco(disco) {
  const grande = disco.tamano > DISCO_GRANDE;
  const volumenes = partesDelDetalle(disco.detalle)?.volumenes ?? [];
  if (!grande && volumenes.length === 0) return '';
  const partes = [];
  if (grande) partes.push('tiene ' + gb(disco.tamano));
  if (volumenes.length > 0) partes.push('tiene volúmenes montados en ' + volumenes.join(', '));
  return 'Este disco ' + partes.join(' y ') + '. ¿Seguro que es el pendrive?';
}

const mismoDisco = (a, b) => Boolean(a && b) && a.id === b.id && a.nombre === b.nombre && a.tamano === b.tamano;

function entradaDisco(disco) {
  const guarda = guardaLaImagen(disco);
  const chico = esDemasiadoChico(disco);
  const etiqueta = elemento('label', chico || guarda ? 'disco chico' : 'disco');
  const radio = document.createElement('input');
  radio.type = variosALaVez() ? 'checkbox' : 'radio';
  radio.name = 'disco';
  radio.disabled = chico || guarda;
  radio.addEventListener('change', () => {
    if (radio.type === 'checkbox') marcarDisco(disco, radio.checked);
    else if (radio.checked) elegirDisco(disco);
  });
  const texto = elemento('span', 'texto');
  // The model and the volumes come first; the system's name for the disk only as a small detail.
  const linea = elemento('small');
  const partes = partesDelDetalle(disco.detalle);
  if (partes) {
    const volumenes = volumenesDelDisco(disco, partes).map((v) => '«' + v + '»').join(', ');
    if (volumenes) linea.append(volumenes + ' · ');
    const tipo = Object.hasOwn(TIPOS_DE_DISCO, disco.tipo) ? TIPOS_DE_DISCO[disco.tipo] : '';
    if (tipo && tipo !== comoTexto(disco.nombre)) linea.append(tipo + ' · ');
    linea.append(elemento('span', 'tecnico', partes.nucleo));
  } else {
    linea.append(comoTexto(disco.detalle));
  }
  if (guarda) linea.append(' · aquí está guardada la imagen elegida: no se puede borrar para grabarla');
  else if (chico) linea.append(eleccion.descarga ? ' · demasiado chico para este sistema' : ' · demasiado chico para esta imagen');
  texto.append(elemento('b', '', comoTexto(disco.nombre) + ' · ' + gb(disco.tamano)), linea);
  etiqueta.append(radio, texto);
  return etiqueta;
}

function elegirDisco(disco) {
  discoElegido = disco;
  actualizarPreparar();
}

// A box of the list ticked or cleared; the ticked disks stay in the order of the list.
function marcarDisco(disco, marcado) {
  const marcados = new Set(discosMarcados);
  if (marcado) marcados.add(disco);
  else marcados.delete(disco);
  discosMarcados = (discosDibujados || []).filter((d) => marcados.has(d));
  actualizarPreparar();
}

// Draws the disk list. With `conservar`, an unchanged list is left as it is, and the chosen disks
// (`anteriores`, by default those chosen now) stay chosen while the same disks are still listed.
function dibujarDiscos(discos, conservar, anteriores = conservar ? pendrivesElegidos() : []) {
  const lista = $('lista-discos');
  const validos = entradas(discos);
  const firma = JSON.stringify(validos);
  if (conservar && firma === firmaDiscos) return;
  firmaDiscos = firma;
  const teniaFoco = lista.contains(document.activeElement);
  // A list drawn again leaves no radio button checked, so no earlier choice may stay armed.
  olvidarDisco();
  discosDibujados = validos;
  if (validos.length === 0) {
    lista.replaceChildren(elemento('div', 'vacio', 'No se encontró ningún pendrive. Conéctalo: aparecerá aquí en unos segundos.'));
    return;
  }
  const filas = validos.map(entradaDisco);
  lista.replaceChildren(...filas);
  let enfocar = null;
  validos.forEach((disco, i) => {
    const caja = filas[i].querySelector('input');
    if (caja.disabled || !anteriores.some((a) => mismoDisco(a, disco))) return;
    caja.checked = true;
    if (caja.type === 'checkbox') marcarDisco(disco, true);
    else elegirDisco(disco);
    enfocar = enfocar || caja;
  });
  if (enfocar && teniaFoco) enfocar.focus();
}

// «Varios a la vez» turned on or off: the same list is drawn again with boxes or radio buttons. What
// was chosen stays chosen, as long as it is one disk when only one may be.
function cambiarVarios() {
  if (discosDibujados === null) return;
  const antes = $('varios').checked ? (discoElegido ? [discoElegido] : []) : discosMarcados;
  firmaDiscos = null;
  dibujarDiscos(discosDibujados, true, $('varios').checked || antes.length === 1 ? antes : []);
}

async function cargarDiscos() {
  const lista = $('lista-discos');
  const propuesto = discoPropuesto;
  discoPropuesto = null;
  rondaDiscos += 1;
  detenerRevisionDiscos();
  lista.textContent = 'Buscando pendrives…';
  firmaDiscos = null;
  discosDibujados = null;
  olvidarDisco();
  let discos;
  busquedasDiscos += 1;
  try {
    discos = await invocar('listar_discos');
  } catch (e) {
    lista.replaceChildren(elemento('p', 'error', textoDeFallo(e)));
    discosDibujados = null;
    return;
  } finally {
    busquedasDiscos -= 1;
    programarRevisionDiscos();
  }
  dibujarDiscos(discos, false, propuesto ? [propuesto] : []);
}

// While the pendrive screen is shown, the list is looked up again every INTERVALO_DISCOS_MS,
// one lookup at a time: a disk plugged in shows up and one pulled out goes away by itself.
function programarRevisionDiscos() {
  detenerRevisionDiscos();
  if ($('paso-pendrive').hidden || busquedasDiscos > 0) return;
  relojDiscos = setTimeout(revisarDiscos, INTERVALO_DISCOS_MS);
}

function detenerRevisionDiscos() {
  clearTimeout(relojDiscos);
  relojDiscos = null;
}

async function revisarDiscos() {
  relojDiscos = null;
  if ($('paso-pendrive').hidden || busquedasDiscos > 0) return;
  const ronda = rondaDiscos;
  let discos = null;
  busquedasDiscos += 1;
  try {
    discos = await invocar('listar_discos');
  } catch (e) {
    // A failed look leaves the list as shown; the next one tries again.
  } finally {
    busquedasDiscos -= 1;
  }
  if (discos !== null && ronda === rondaDiscos && !$('paso-pendrive').hidden) dibujarDiscos(discos, true);
  programarRevisionDiscos();
}

// The bar's value for assistive technology follows what is drawn; an indeterminate bar has none.
function barraIndeterminada(si) {
  const barra = document.getElementById('barra-principal');
  barra.classList.toggle('indeterminada', si);
  if (si) barra.removeAttribute('aria-valuenow');
}

function fijarBarra(ancho, pct) {
  $('barra').style.width = ancho;
  document.getElementById('barra-principal').setAttribute('aria-valuenow', String(Math.floor(pct)));
}

// The native window follows the page's title, so a run's progress shows in the task bar too.
function tituloConAvance(pct) {
  const titulo = pct === null ? TITULO : Math.floor(pct) + ' % · ' + TITULO;
  if (document.title !== titulo) document.title = titulo;
}

function comaDecimal(numero) {
  return numero.toFixed(1).replace('.', ',');
}

// Bytes per second in the MB of the sizes beside it (1024² bytes), so that "381 MB de 954 MB" and the
// speed count alike.
const velocidadEnMB = (bytesPorSegundo) => comaDecimal(bytesPorSegundo / 1048576) + ' MB/s';

// "45 % · 1,0 GB de 2,0 GB", then the speed and the time left once the stage has run for more than
// 2 seconds since `inicio` ({t, hecho} when it was first seen).
function textoDeAvance(hecho, total, pct, inicio, ahora) {
  const segundos = (ahora - inicio.t) / 1000;
  const velocidad = segundos > 2 ? (hecho - inicio.hecho) / segundos : 0;
  let texto = Math.floor(pct) + ' % · ' + gb(hecho) + ' de ' + gb(total);
  if (velocidad > 0) {
    texto += ' · ' + velocidadEnMB(velocidad);
    const resto = (total - hecho) / velocidad;
    if (resto > 90) texto += ' · faltan ' + Math.round(resto / 60) + ' min';
    else if (resto > 5) texto += ' · faltan ' + Math.round(resto) + ' s';
  }
  return texto;
}

const tituloDeEtapa = (etapa) => (grabando && Object.hasOwn(ETAPAS_GRABACION, etapa) ? ETAPAS_GRABACION : ETAPAS)[etapa];

function mostrarAvance(registro) {
  if (!registro || typeof registro !== 'object') return;
  if (avanceVarios !== null && grabando) {
    // With several pendrives each record about one of them carries its id; the helper's last line,
    // without one, sums the run up.
    if (typeof registro.disco === 'string') return avanceDeDisco(registro);
    if (registro.etapa === 'listo' || registro.etapa === 'error') avanceVarios.resumen = comoTexto(registro.texto);
  }
  if (registro.etapa === 'comprobada' && grabando) sumaComprobada = comoTexto(registro.texto);
  if (!Object.hasOwn(ETAPAS, registro.etapa)) return;
  const ahora = Date.now();
  if (registro.etapa !== inicioEtapa.etapa) {
    inicioEtapa = { etapa: registro.etapa, t: ahora, hecho: registro.hecho || 0 };
  }
  const propia = grabando && Object.hasOwn(ETAPAS_GRABACION, registro.etapa);
  // Only once the helper works on the pendrive does pulling it out do harm.
  if (grabando) $('no-desconectes').hidden = false;
  $('avance-titulo').textContent = tituloDeEtapa(registro.etapa) + '…';
  if (propia && registro.etapa === 'verificando' && registro.total > 0 && registro.hecho >= registro.total) {
    verificado = true;
  }

  const enCurso = corrida !== null && !corrida.terminada;
  if (!registro.total) {
    if (enCurso) tituloConAvance(null);
    barraIndeterminada(true);
    $('avance-texto').textContent = comoTexto(registro.texto);
    return;
  }
  barraIndeterminada(false);
  const hecho = registro.hecho || 0;
  const total = registro.total;
  if (grabando && cuentaComprimidos(registro.etapa)) {
    // Only the compressed file's bytes are counted: no percentage, and never a full bar before the end.
    const pct = Math.min(99, (hecho / total) * 100);
    fijarBarra(pct.toFixed(1) + '%', pct);
    if (enCurso) tituloConAvance(null);
    $('avance-texto').textContent = textoSinTamano(hecho, total, inicioEtapa, ahora);
    return;
  }
  const pct = Math.min(100, (hecho / total) * 100);
  fijarBarra(pct.toFixed(1) + '%', pct);
  if (enCurso) tituloConAvance(pct);
  $('avance-texto').textContent = textoDeAvance(hecho, total, pct, inicioEtapa, ahora);
}

// Whether a writing stage of the run counts the compressed file's bytes: the image's own size is not
// known until it has been written.
const cuentaComprimidos = (etapa) =>
  corrida !== null && corrida.sinTamano === true && (etapa === 'escribiendo' || etapa === 'descargando-grabando');

// "1,2 GB leídos de 3,0 GB del archivo comprimido", then the speed.
function textoSinTamano(hecho, total, inicio, ahora) {
  const segundos = (ahora - inicio.t) / 1000;
  const velocidad = segundos > 2 ? (hecho - inicio.hecho) / segundos : 0;
  let texto = gb(hecho) + ' leídos de ' + gb(total) + ' del archivo comprimido · tamaño de la imagen desconocido';
  if (velocidad > 0) texto += ' · ' + velocidadEnMB(velocidad);
  return texto;
}

// The progress screen of a run on several pendrives: under the run's own bar and text (which the
// download before it still uses), one row per pendrive with its stage, its bar and its count.
function empezarAvanceVarios(discos) {
  const estados = new Map();
  const filas = discos.map((disco) => {
    const fila = elemento('div', 'avance-disco');
    const cabeza = elemento('div', 'cabeza');
    const nombre = elemento('b', '', comoTexto(disco.nombre) + ' · ' + gb(disco.tamano));
    const etapa = elemento('span', 'etapa', 'Esperando…');
    cabeza.append(nombre, etapa);
    const barra = elemento('div', 'barra');
    barra.setAttribute('role', 'progressbar');
    barra.setAttribute('aria-label', comoTexto(disco.nombre) + ' (' + comoTexto(disco.id) + ')');
    barra.setAttribute('aria-valuemin', '0');
    barra.setAttribute('aria-valuemax', '100');
    barra.setAttribute('aria-valuenow', '0');
    const relleno = elemento('div', 'relleno');
    barra.append(relleno);
    const texto = elemento('p', 'nota');
    fila.append(cabeza, barra, texto);
    estados.set(disco.id, { disco, fila, etapa, barra, relleno, texto, inicio: { etapa: null, t: 0, hecho: 0 }, pct: 0, final: null, verificado: false });
    return fila;
  });
  $('avance-discos').replaceChildren(...filas);
  $('avance-discos').hidden = false;
  avanceVarios = { estados, resumen: null, escribiendo: false };
}

function avanceDeDisco(registro) {
  const estado = avanceVarios.estados.get(registro.disco);
  if (!estado) return;
  if (!avanceVarios.escribiendo) {
    // The pendrives' own rows take over from the run's bar.
    avanceVarios.escribiendo = true;
    $('avance-titulo').textContent = 'Preparando ' + avanceVarios.estados.size + ' pendrives a la vez…';
    $('avance-texto').textContent = '';
    document.getElementById('barra-principal').hidden = true;
  }
  if (registro.etapa === 'listo' || registro.etapa === 'error') {
    const listo = registro.etapa === 'listo';
    estado.final = listo ? { listo: true } : { texto: typeof registro.texto === 'string' ? registro.texto : 'Error' };
    estado.etapa.textContent = '';
    estado.barra.classList.remove('indeterminada');
    if (listo) estado.relleno.style.width = '100%';
    estado.texto.textContent = listo ? 'Listo' : estado.final.texto;
    estado.texto.classList.toggle('error', !listo);
  } else if (Object.hasOwn(ETAPAS, registro.etapa) && estado.final === null) {
    const ahora = Date.now();
    if (registro.etapa !== estado.inicio.etapa) estado.inicio = { etapa: registro.etapa, t: ahora, hecho: registro.hecho || 0 };
    estado.etapa.textContent = tituloDeEtapa(registro.etapa);
    if (registro.etapa === 'verificando' && registro.total > 0 && registro.hecho >= registro.total) estado.verificado = true;
    estado.barra.classList.toggle('indeterminada', !registro.total);
    if (registro.total) {
      const hecho = registro.hecho || 0;
      estado.pct = Math.min(100, (hecho / registro.total) * 100);
      estado.relleno.style.width = estado.pct.toFixed(1) + '%';
      estado.barra.setAttribute('aria-valuenow', String(Math.floor(estado.pct)));
      estado.texto.textContent = textoDeAvance(hecho, registro.total, estado.pct, estado.inicio, ahora);
    } else {
      estado.barra.removeAttribute('aria-valuenow');
      estado.texto.textContent = comoTexto(registro.texto);
    }
  } else {
    return;
  }
  if (corrida !== null && !corrida.terminada) tituloConAvance(mediaDeVarios());
}

// The window's title with several pendrives: the mean of their percentages, a ready one counting as
// 100 and a failed one no more.
function mediaDeVarios() {
  const vivos = [...avanceVarios.estados.values()].filter((e) => e.final === null || e.final.listo);
  if (vivos.length === 0) return null;
  return vivos.reduce((suma, e) => suma + (e.final ? 100 : e.pct), 0) / vivos.length;
}

// Where the pendrive is written from: the chosen file, or the catalog image downloaded first
// when it fits, or streamed from the web (then checked against the catalog's digest).
async function origenDeEscritura(elegida, propia) {
  if (elegida.ruta) return { origen: elegida.ruta, sha256: null };
  const entrada = elegida.descarga;
  const digesto = entrada.sha256 === undefined ? null : entrada.sha256;
  const cabe = await invocar('hay_espacio', { tamano: entrada.tamano || 0, nombre: entrada.archivo });
  if (propia.cancelada) throw CANCELADA_SIN_TOCAR;
  if (cabe) {
    const ruta = await invocar('descargar', { url: entrada.url, nombre: entrada.archivo, sha256: digesto });
    return { origen: ruta, sha256: null, descargada: true };
  }
  return { origen: entrada.url, sha256: digesto };
}

// The ready screen says where a downloaded image stays, and how much room it takes there.
async function contarImagenGuardada(ruta, tamanoCatalogo) {
  $('fin-descarga').hidden = ruta === null;
  if (ruta === null) return;
  let tamano = tamanoCatalogo;
  try {
    const respuesta = await invocar('tamano_archivo', { ruta });
    if (typeof respuesta === 'number') tamano = respuesta;
  } catch (e) {
    // The catalog's size stands in for the file's own.
  }
  const cuanto = gb(tamano) ? ' (' + gb(tamano) + ')' : '';
  $('fin-descarga').textContent = 'La imagen descargada queda guardada en ' + ruta + cuanto +
    '. Sirve para preparar otro pendrive sin descargarla de nuevo; si no la necesitas, puedes borrarla.';
}

// The "Cancelar" button of the progress screen. The native side stops whichever step is running (the
// download keeps its partial file; the helper stops between blocks and says so); a step that has not
// started yet is asked again until one takes the request or the run ends, and the page itself starts
// no further step.
async function cancelarCorrida() {
  const propia = corrida;
  if (!propia || propia.cancelada || propia.terminada) return;
  propia.cancelada = true;
  $('cancelar').disabled = true;
  $('cancelar').textContent = 'Cancelando…';
  while (!propia.terminada) {
    let tomada = false;
    try {
      tomada = await invocar('cancelar');
    } catch (e) {
      // Asked again below.
    }
    if (tomada === true) return;
    await new Promise((listo) => setTimeout(listo, INTERVALO_CANCELAR_MS));
  }
}

// How the confirmation names a disk: «name» (size, detail).
const discoEnPregunta = (disco) => '«' + comoTexto(disco.nombre) + '» (' + gb(disco.tamano) + ', ' + comoTexto(disco.detalle) + ')';

// The confirmation's text before "¿Continuar?": every pendrive that will be erased, and the warning of
// each one that may not be a pendrive.
function borradoEnPregunta(discos, formatear) {
  if (discos.length === 1) {
    const advertencia = advertenciaDeDisco(discos[0]);
    return 'Se borrará TODO lo que hay en ' + discoEnPregunta(discos[0]) + '.' +
      (formatear ? ' Quedará vacío, para guardar archivos.' : '') + '\n\n' + (advertencia ? advertencia + '\n\n' : '');
  }
  const advertencias = discos.filter((d) => advertenciaDeDisco(d) !== '')
    .map((d) => '«' + comoTexto(d.nombre) + '»: ' + advertenciaDeDisco(d) + '\n\n');
  return 'Se borrará TODO lo que hay en estos ' + discos.length + ' pendrives:\n' +
    discos.map((d) => '• ' + discoEnPregunta(d)).join('\n') + '\n\n' + advertencias.join('');
}

// The sentence of the confirmation that names the checksum file a local image will be checked with
// (and its signature); empty when there is none or it cannot be asked.
async function sumaDeImagen(elegida) {
  if (elegida.modo !== 'copia' || typeof elegida.ruta !== 'string') return '';
  try {
    const respuesta = await invocar('suma_imagen', { ruta: elegida.ruta });
    return respuesta && typeof respuesta === 'object' ? comoTexto(respuesta.texto) : '';
  } catch (e) {
    return '';
  }
}

async function prepararPendrive() {
  const elegida = eleccion;
  const discos = pendrivesElegidos();
  if (!elegida || discos.length === 0) return;
  // With one pendrive ticked the run is the one-pendrive run in every respect.
  const varios = discos.length > 1;
  const disco = discos[0];

  const formatear = esFormatear(elegida);
  // A file that is no known image is written only when the user accepts that, in so many words.
  const sinArranque = elegida.tipo === 'desconocida';
  const suma = await sumaDeImagen(elegida);
  const avisos = [];
  if (sinArranque) avisos.push(NO_ARRANCABLE);
  if (elegida.modo === 'copia' && elegida.windows === true) {
    avisos.push('Esta ISO es de Windows y se copiará tal cual: así no arrancará desde un pendrive.');
  }
  if (elegida.sinTamano && !formatear) avisos.push(SIN_TAMANO);
  const mensaje = avisos.map((a) => a + '\n\n').join('') + borradoEnPregunta(discos, formatear) +
    (suma ? suma + '\n\n' : '') + '¿Continuar?';
  let confirmado = false;
  try {
    confirmado = await window.vorlane.preguntar(mensaje, {
      titulo: varios ? 'Borrar los pendrives' : 'Borrar el pendrive',
      tipo: 'warning',
      aceptar: formatear ? 'Borrar y dejar como nuevo' : sinArranque ? 'Borrar y grabar igual' : 'Borrar y preparar',
      cancelar: 'Cancelar',
    });
  } catch (e) {
    confirmado = false;
  }
  if (confirmado !== true) return;

  mostrar('paso-avance');
  $('avance-titulo').textContent = 'Comenzando…';
  $('avance-texto').textContent = '';
  document.getElementById('barra-principal').hidden = false;
  barraIndeterminada(false);
  fijarBarra('0', 0);
  $('no-desconectes').hidden = true;
  avanceVarios = null;
  $('avance-discos').hidden = true;
  if (varios) empezarAvanceVarios(discos);
  // Speed is measured within one run: a stage of an earlier run is not this run's start.
  inicioEtapa = { etapa: null, t: 0, hecho: 0 };
  const propia = { cancelada: false, terminada: false, sinTamano: elegida.sinTamano === true };
  corrida = propia;
  $('cancelar').disabled = false;
  $('cancelar').textContent = 'Cancelar';
  verificado = false;
  sumaComprobada = '';
  $('fin-suma').hidden = true;

  let fallo = null;
  let alGrabar = false;
  let imagenGuardada = null;
  try {
    if (formatear) {
      $('avance-titulo').textContent = 'Esperando el permiso de administrador…';
      barraIndeterminada(true);
      await invocar('preparar', { modo: elegida.modo, disco: disco.id });
    } else {
      const { origen, sha256, descargada } = await origenDeEscritura(elegida, propia);
      if (descargada) imagenGuardada = origen;
      if (propia.cancelada) throw CANCELADA_SIN_TOCAR;
      $('avance-titulo').textContent = 'Esperando el permiso de administrador…';
      barraIndeterminada(true);
      alGrabar = true;
      grabando = true;
      const pendrives = varios ? { discos: discos.map((d) => d.id) } : { disco: disco.id };
      await invocar('preparar', { modo: elegida.modo, origen, ...pendrives, sha256 });
    }
  } catch (e) {
    fallo = textoDeFallo(e);
  }
  propia.terminada = true;
  grabando = false;
  tituloConAvance(null);
  // A downloaded catalog image is written again from its file; a streamed one is fetched again.
  mismaImagen = null;
  if (fallo === null && !formatear) {
    mismaImagen = imagenGuardada === null ? elegida : { ...elegida, ruta: imagenGuardada, tipo: null };
  }
  document.getElementById('barra-principal').hidden = false;
  if (varios) {
    await terminarVarios(elegida, discos, fallo, sinArranque, imagenGuardada, { cancelada: propia.cancelada, alGrabar });
    return;
  }
  $('fin-varios').hidden = true;
  $('fin-titulo').hidden = false;

  if (fallo === null) {
    $('fin-sistema').textContent = elegida.nombre;
    await contarImagenGuardada(imagenGuardada, elegida.tamano);
    $('fin-archivo').textContent = elegida.nombre;
    // No boot instructions for a file that does not look bootable.
    $('fin-titulo').textContent = sinArranque ? '✓ Archivo grabado en el pendrive' : '✓ ¡Pendrive listo!';
    $('fin-instalar').hidden = sinArranque;
    $('fin-pasos').hidden = sinArranque;
    $('fin-sin-arranque').hidden = !sinArranque;
  } else {
    $('error-texto').textContent = fallo;
  }
  // A cancel is the user's own choice: a neutral heading. A pendrive the helper had begun to write
  // is said to be half-written, with the way to give it back as plain storage.
  $('error-titulo').textContent = propia.cancelada ? 'Grabación cancelada' : 'No se pudo preparar el pendrive';
  const aMedias = fallo !== null && alGrabar && !formatear && dejaAMedias(fallo);
  $('fin-a-medias').hidden = !aMedias;
  $('fin-a-medias').textContent = aMedias ? '«' + comoTexto(disco.nombre) + '» quedó a medio grabar: así no sirve ' +
    'para arrancar ni para guardar archivos. Vuelve a prepararlo, o déjalo como nuevo.' : '';
  $('dejar-como-nuevo').hidden = !aMedias;
  discoAMedias = aMedias ? disco : null;
  // A pendrive that fills up before an image that fits in it is written is lying about its size
  // or failing; a download that fills the computer's disk is another matter.
  const cabia = !elegida.tamano || elegida.tamano <= disco.tamano;
  $('error-consejo').hidden = !(fallo !== null && alGrabar && cabia && SIN_ESPACIO.test(fallo));
  $('fin-ok').hidden = fallo !== null || formatear;
  $('fin-formateado').hidden = fallo !== null || !formatear;
  $('fin-verificado').hidden = !(fallo === null && verificado);
  $('fin-verificado').textContent = VERIFICADO[elegida.modo] || VERIFICADO.copia;
  $('fin-suma').hidden = !(fallo === null && sumaComprobada);
  $('fin-suma').textContent = sumaComprobada;
  $('fin-error').hidden = fallo === null;
  $('reintentar').hidden = fallo === null || !sePuedeReintentar(fallo, alGrabar);
  reintentarCon = null;
  $('misma-imagen').hidden = mismaImagen === null;
  ofrecerExpulsar(fallo === null ? disco : null);
  barraIndeterminada(false);
  mostrar('paso-fin');
  notificar(avisoDeFin(elegida, fallo, sinArranque));
}

// The final screen of a run on several pendrives: the summary as heading, and each pendrive with its
// own result ("Listo", or its reason); one that has no final record of its own gets the run's final text.
async function terminarVarios(elegida, discos, fallo, sinArranque, imagenGuardada, { cancelada, alGrabar }) {
  const estados = avanceVarios.estados;
  const listos = discos.filter((d) => estados.get(d.id).final?.listo === true);
  const porCuenta = listos.length === 0 ? 'Ningún pendrive quedó listo.' : listos.length + ' de ' + discos.length + ' pendrives listos';
  // A cancel is the user's own choice: a neutral heading, with the ones that got ready all the same.
  const resumen = cancelada ? (listos.length === 0 ? 'Grabación cancelada' : 'Grabación cancelada · ' + porCuenta)
    : fallo === null && avanceVarios.resumen ? avanceVarios.resumen : porCuenta;
  const textoDeLaCorrida = fallo !== null ? fallo : comoTexto(avanceVarios.resumen);
  const finales = discos.map((disco) => finalDeDisco(estados.get(disco.id).final, textoDeLaCorrida, alGrabar));
  $('varios-titulo').textContent = resumen;
  $('varios-lista').replaceChildren(...discos.map((disco, i) => resultadoDeDisco(disco, finales[i])));
  // «Reintentar» goes again over the pendrives whose failure a new attempt may mend, and only those.
  reintentarCon = discos.filter((_, i) => finales[i].reintentar);

  const hay = listos.length > 0;
  $('varios-instalar').hidden = !hay;
  $('varios-instalar').textContent = sinArranque
    ? 'Se grabó «' + elegida.nombre + '» en los pendrives listos tal como está. Como no parece una imagen de disco arrancable, no servirán para arrancar un computador ni para instalar un sistema.'
    : 'Ya puedes usar los pendrives listos para instalar ' + elegida.nombre + '.';
  await contarImagenGuardada(hay ? imagenGuardada : null, elegida.tamano);
  // The ready screen's own parts that hold for several pendrives: the boot steps, the kept download, the
  // read-back note.
  $('fin-ok').hidden = !hay;
  $('fin-titulo').hidden = true;
  $('fin-instalar').hidden = true;
  $('fin-sin-arranque').hidden = true;
  $('fin-pasos').hidden = sinArranque;
  $('fin-verificado').hidden = !(hay && listos.every((d) => estados.get(d.id).verificado));
  $('fin-verificado').textContent = VERIFICADOS[elegida.modo] || VERIFICADOS.copia;
  $('fin-formateado').hidden = true;
  $('fin-error').hidden = true;
  $('error-consejo').hidden = true;
  $('dejar-como-nuevo').hidden = true;
  discoAMedias = null;
  $('fin-varios').hidden = false;
  $('reintentar').hidden = reintentarCon.length === 0;
  $('misma-imagen').hidden = mismaImagen === null;
  ofrecerExpulsar(null);
  barraIndeterminada(false);
  mostrar('paso-fin');
  notificar(resumen);
}

// How one of several pendrives ended: ready, or its failure text (its own, else the run's), whether it
// may be half-written and whether trying again may mend it.
function finalDeDisco(final, textoDeLaCorrida, alGrabar) {
  if (final !== null && final.listo === true) return { listo: true, texto: 'Listo', aMedias: false, reintentar: false };
  const texto = final !== null ? final.texto : textoDeLaCorrida;
  return { listo: false, texto, aMedias: alGrabar && dejaAMedias(texto), reintentar: sePuedeReintentar(texto, alGrabar) };
}

function resultadoDeDisco(disco, final) {
  const listo = final.listo;
  const fila = elemento('li', listo ? 'listo' : 'fallido');
  const texto = elemento('span', 'texto');
  texto.append(elemento('b', '', comoTexto(disco.nombre) + ' · ' + gb(disco.tamano)),
    elemento('span', 'estado' + (listo ? '' : ' error'), final.texto));
  fila.append(texto);
  if (final.aMedias) {
    const boton = elemento('button', 'secundario', 'Dejar el pendrive como nuevo');
    boton.type = 'button';
    boton.setAttribute('aria-label', 'Dejar como nuevo ' + comoTexto(disco.nombre) + ' (' + comoTexto(disco.id) + ')');
    boton.addEventListener('click', () => dejarComoNuevo(disco));
    fila.append(boton, elemento('p', 'nota', 'Quedó a medio grabar: así no sirve para arrancar ni para guardar archivos. ' +
      'Vuelve a prepararlo, o déjalo como nuevo.'));
  }
  if (listo) {
    const boton = elemento('button', 'secundario', 'Expulsar el pendrive');
    boton.type = 'button';
    boton.setAttribute('aria-label', 'Expulsar ' + comoTexto(disco.nombre) + ' (' + comoTexto(disco.id) + ')');
    const nota = elemento('p', 'nota');
    nota.setAttribute('role', 'status');
    boton.addEventListener('click', () => expulsar(disco, boton, nota, () => fila.isConnected));
    fila.append(boton, nota);
  }
  return fila;
}

// What the notification says when a run ends while the window is not in front.
function avisoDeFin(elegida, fallo, sinArranque) {
  if (fallo !== null) return 'No se pudo preparar el pendrive: ' + fallo;
  if (esFormatear(elegida)) return '¡Pendrive listo! Quedó vacío, para guardar archivos.';
  if (sinArranque) return 'Archivo grabado en el pendrive: «' + elegida.nombre + '».';
  return '¡Pendrive listo! Ya puedes usarlo para instalar ' + elegida.nombre + '.';
}

function notificar(texto) {
  if (typeof window.vorlane.notificar !== 'function') return;
  window.vorlane.notificar(texto).catch(() => {
    // Without a notification the result screen still says it all.
  });
}

function ofrecerExpulsar(disco) {
  discoListo = disco;
  $('fin-expulsar').hidden = disco === null;
  $('expulsar').hidden = false;
  $('expulsar').disabled = false;
  $('expulsar').removeAttribute('aria-busy');
  $('expulsar').textContent = 'Expulsar el pendrive';
  $('expulsion-texto').textContent = '';
  $('expulsion-texto').classList.remove('error');
}

// The "Expulsar el pendrive" button of the ready screen: the system unmounts the pendrive and powers
// it off; then it may be pulled out.
async function expulsarPendrive() {
  const disco = discoListo;
  if (!disco) return;
  if (await expulsar(disco, $('expulsar'), $('expulsion-texto'), () => discoListo === disco)) discoListo = null;
}

// Ejects `disco` from its button, saying the outcome in `nota`; `vigente` tells whether that button
// still belongs to the screen shown (a newer run's ready screen is not this pendrive's). Answers
// whether the pendrive was ejected.
async function expulsar(disco, boton, nota, vigente) {
  if (boton.disabled) return false;
  boton.disabled = true;
  boton.setAttribute('aria-busy', 'true');
  const rotulo = boton.textContent;
  boton.textContent = 'Expulsando…';
  nota.textContent = '';
  nota.classList.remove('error');
  let fallo = null;
  try {
    await invocar('expulsar', { disco: disco.id });
  } catch (e) {
    fallo = textoDeFallo(e);
  }
  if (!vigente()) return false;
  boton.removeAttribute('aria-busy');
  boton.textContent = rotulo;
  if (fallo === null) {
    boton.hidden = true;
    nota.textContent = 'Ya puedes retirar el pendrive.';
    return true;
  }
  boton.disabled = false;
  nota.textContent = fallo;
  nota.classList.add('error');
  return false;
}

// Back to the pendrive list with the image of the last run still chosen. A downloaded file that is
// gone by now is downloaded again.
async function grabarMismaImagen() {
  let elegida = mismaImagen;
  if (!elegida) return;
  if (elegida.ruta && elegida.descarga) {
    let existe = false;
    try {
      existe = typeof (await invocar('tamano_archivo', { ruta: elegida.ruta })) === 'number';
    } catch (e) {
      existe = false;
    }
    if (!existe) elegida = { nombre: elegida.nombre, modo: elegida.modo, tamano: elegida.tamano, descarga: elegida.descarga };
  }
  eleccion = elegida;
  irAPendrive();
}

function iniciar() {
  document.querySelector('.tarjeta[data-tipo="windows"]').addEventListener('click', () => elegirArchivo('windows'));
  document.querySelector('.tarjeta[data-tipo="archivo"]').addEventListener('click', () => elegirArchivo('copia'));
  document.querySelector('.tarjeta[data-tipo="formatear"]').addEventListener('click', elegirFormatear);
  for (const enlace of document.querySelectorAll('[data-pagina]')) {
    enlace.addEventListener('click', (evento) => {
      evento.preventDefault();
      const clave = enlace.dataset.pagina;
      if (Object.hasOwn(PAGINAS, clave)) abrir(PAGINAS[clave]);
    });
  }
  $('enlace-copiar').addEventListener('click', copiarDireccion);
  $('enlace-cerrar').addEventListener('click', () => $('enlace-manual').close());
  $('volver-1').addEventListener('click', () => mostrar('paso-sistema'));
  $('reintentar-catalogo').addEventListener('click', () => cargarCatalogo(true));
  $('cambiar-a-windows').addEventListener('click', cambiarAWindows);
  document.addEventListener('keydown', (evento) => {
    if (evento.key !== 'Escape' || evento.defaultPrevented || $('enlace-manual').open) return;
    if (!ESCAPE_VUELVE.includes(pasoVisible())) return;
    evento.preventDefault();
    mostrar('paso-sistema');
  });
  $('otra-vez').addEventListener('click', () => mostrar('paso-sistema'));
  $('misma-imagen').addEventListener('click', grabarMismaImagen);
  $('actualizar').addEventListener('click', cargarDiscos);
  $('preparar').addEventListener('click', prepararPendrive);
  $('reintentar').addEventListener('click', reintentar);
  $('dejar-como-nuevo').addEventListener('click', () => (discoAMedias ? dejarComoNuevo(discoAMedias) : elegirFormatear()));
  $('cancelar').addEventListener('click', cancelarCorrida);
  $('expulsar').addEventListener('click', expulsarPendrive);
  $('varios').addEventListener('change', cambiarVarios);
  window.vorlane.escuchar('progreso', mostrarAvance);
  window.vorlane.escuchar('archivo_soltado', alSoltarArchivo);
  cargarCatalogo();
}

iniciar();
