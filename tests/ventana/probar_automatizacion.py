#!/usr/bin/env python3
"""The real window driven end to end through WebKitWebDriver, on a virtual screen (Xvfb) with a
session bus of its own. Needs a build made with -DVORLANE_AUTOMATIZACION=ON and a VORLANE_SITIO of
127.0.0.1 and a free port, where this test serves the catalog over HTTPS in its later parts.

  probar_automatizacion.py path/to/vorlane-usb --sitio 127.0.0.1:PORT   (the build's VORLANE_SITIO)

What it checks, with nothing yet at the site: the page loads from the program's own origin; the
catalog failure notice shows; the page-side interface refuses names other than its commands and
addresses other than https (the footer link reaches a stand-in browser, nothing else does), and
the page cannot leave its origin; choosing a file in the real file
dialog leads to the pendrive screen, whose list comes from a stand-in lsblk, with the too-small rule;
the real question dialog, declined, changes nothing; confirmed, the image is written onto a loop
device made by the test (runs as root), the progress bar moves and the ready screen shows.
Then with the site serving a catalog and its image: the catalog card, and a ready pendrive once
through the download folder and once streamed straight onto the pendrive (download folder on a small
tmpfs, so there is no room), and the downloaded image written onto two pendrives (two loop devices) at
once, ticked together on the pendrive screen. A streamed write whose connection drops once mid-body,
the site busy (503) at the first new try: the page says it is reconnecting, the helper asks for the
rest with Range and If-Range, and the pendrive holds the whole image. With the site sending the image
slowly: a write cancelled with the button, and the window closed in the middle of one (declined once,
then confirmed); the helper process is gone afterwards each time. A local image with a SHA256SUMS
signed by a throwaway key the program is told to trust (VORLANE_CLAVES): the question names the file
and the signer, the ready screen says the image matched; the same file altered under the old signature
stops the run before the erase. Then what is found when a file is chosen: a Windows installer ISO in
the any-image card, offered as a Windows pendrive, and a compressed image of unknown size, written
with no percentage shown.
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import ssl
import tempfile
import threading
import time
import urllib.error
import urllib.request

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(AQUI, "..", "apoyo"))
from servidor_https import generar_certificados  # noqa: E402  (the tests' throwaway authority)
ELEMENTO = "element-6066-11e4-a52e-4f735466cecf"
ARTEFACTOS = os.path.join(AQUI, "..", "artefactos")
LIMITE = 60.0  # seconds before a wait gives up; a broken window fails instead of hanging the run
TAMANO_DISCO = 16 * 1024 ** 2
# A disk image as the page tells one: an MBR boot signature at the end of the first sector.
IMAGEN = bytes((i * 7 + i // 4096) % 251 for i in range(510)) + b"\x55\xaa" + \
    bytes((i * 7 + i // 4096) % 251 for i in range(512, 3 * 1024 ** 2))
IMAGEN_CATALOGO = bytes((i * 13 + i // 777) % 241 for i in range(4 * 1024 ** 2))
# Served when the connection is cut: two of the helper's 4 MiB write blocks, so one is on the pendrive
# before the cut.
IMAGEN_CORTADA = bytes((i * 11 + i // 999) % 239 for i in range(8 * 1024 ** 2))
CORTE = 5 * 1024 ** 2 + 12345
# A local image of its own, with a checksum file beside it.
IMAGEN_FIRMADA = IMAGEN[:512] + bytes(reversed(IMAGEN[512:]))

fallos = []


def bien(texto):
    print("  ok:", texto, flush=True)


def mal(texto):
    print("  FALLO:", texto, flush=True)
    fallos.append(texto)


def esperar(condicion, descripcion):
    """Polls `condicion` every 0.2 s until it returns a true value, which it hands back."""
    final = time.monotonic() + LIMITE
    ultimo = None
    while time.monotonic() < final:
        try:
            valor = condicion()
            if valor:
                return valor
            ultimo = valor
        except Exception as e:  # the window may still be starting
            ultimo = e
        time.sleep(0.2)
    raise AssertionError(f"no se cumplió: {descripcion} (último: {ultimo!r})")


def puerto_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sesion:
    """A small WebDriver client: only the endpoints these tests use."""

    def __init__(self, puerto, programa):
        self.base = f"http://127.0.0.1:{puerto}"
        opciones = {"binary": programa, "args": []}
        respuesta = self.pedir("POST", "/session", {
            "capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": opciones}}})
        self.id = respuesta["sessionId"]

    def pedir(self, metodo, ruta, cuerpo=None):
        datos = None if cuerpo is None else json.dumps(cuerpo).encode()
        pedido = urllib.request.Request(self.base + ruta, data=datos, method=metodo,
                                        headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(pedido, timeout=LIMITE) as r:
                return json.loads(r.read() or b"{}").get("value", {})
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{metodo} {ruta}: {e.code} {e.read().decode(errors='replace')}") from None

    def s(self, ruta, cuerpo=None, metodo=None):
        return self.pedir(metodo or ("GET" if cuerpo is None else "POST"), f"/session/{self.id}{ruta}", cuerpo)

    def guion(self, codigo, *argumentos):
        return self.s("/execute/sync", {"script": codigo, "args": list(argumentos)})

    def guion_async(self, codigo, *argumentos):
        return self.s("/execute/async", {"script": codigo, "args": list(argumentos)})

    def elemento(self, selector):
        return self.s("/element", {"using": "css selector", "value": selector})[ELEMENTO]

    def clic(self, selector):
        self.s(f"/element/{self.elemento(selector)}/click", {})

    def texto(self, selector):
        return self.s(f"/element/{self.elemento(selector)}/text")

    def visible(self, selector):
        return self.s(f"/element/{self.elemento(selector)}/displayed")

    def cerrar(self):
        try:
            self.s("", metodo="DELETE")
        except Exception:
            pass


def capturar_pantalla(nombre):
    """Keeps a picture of the whole screen, native dialogs included, in tests/artefactos/."""
    volcado = os.path.join(ARTEFACTOS, nombre + ".xwd")
    time.sleep(0.5)  # a window that has just appeared may not be drawn yet
    try:
        with open(volcado, "wb") as f:
            subprocess.run(["xwd", "-root", "-silent"], stdout=f, check=True)
        subprocess.run([sys.executable, os.path.join(AQUI, "captura.py"), "png", volcado,
                        os.path.join(ARTEFACTOS, nombre)], check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"  (sin captura {nombre}: {e})")
    finally:
        if os.path.exists(volcado):
            os.remove(volcado)


def pedir_cierre(ventana):
    """Asks the window to close as a window manager does (WM_DELETE_WINDOW), without killing it."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class Mensaje(ctypes.Structure):  # XClientMessageEvent, padded to the size of an XEvent
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("relleno", ctypes.c_long * 12)]

    pantalla = x11.XOpenDisplay(None)
    mensaje = Mensaje()
    mensaje.type = 33  # ClientMessage
    mensaje.window = int(ventana)
    mensaje.message_type = x11.XInternAtom(pantalla, b"WM_PROTOCOLS", 0)
    mensaje.format = 32
    mensaje.data[0] = x11.XInternAtom(pantalla, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(pantalla, int(ventana), 0, 0, ctypes.byref(mensaje))
    x11.XFlush(pantalla)
    x11.XCloseDisplay(pantalla)


def ayudantes_vivos(programa):
    """Process ids of helpers of `programa` still running (zombies count as gone)."""
    vivos = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                partes = f.read().split(b"\0")
            with open(f"/proc/{pid}/stat") as f:
                estado = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if len(partes) > 1 and partes[1] == b"--ayudante" and estado != "Z" and \
                os.path.realpath(partes[0].decode(errors="replace")) == programa:
            vivos.append(int(pid))
    return vivos


def xdotool(*argumentos):
    return subprocess.run(["xdotool", *argumentos], check=True, capture_output=True, text=True).stdout


def ventana_llamada(titulo):
    """The visible top-level window whose name is exactly `titulo` (a native dialog of the program)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{titulo}$"],
                       capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


# The main window's name: "Vorlane USB", or "34 % · Vorlane USB" while a run shows its percentage.
TITULO_PRINCIPAL = "Vorlane USB$"
TITULO_CON_AVANCE = re.compile(r"^[0-9]+ % · Vorlane USB$")


def ventana_principal():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITULO_PRINCIPAL],
                       capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


def teclas(ventana, *combinaciones):
    """Gives the native dialog the keyboard focus and presses keys in it, as a person would."""
    xdotool("windowfocus", "--sync", ventana)
    for c in combinaciones:
        xdotool("key", "--clearmodifiers", c)


def escribir(ventana, texto):
    xdotool("windowfocus", "--sync", ventana)
    xdotool("type", "--delay", "20", texto)


class Bucle:
    """A loop device over a file in the test's temporary folder, detached on exit whatever happens."""

    def __init__(self, archivo, tamano, relleno, particiones=False):
        with open(archivo, "wb") as f:
            f.write(relleno * tamano)
        self.archivo = archivo
        self.tamano = tamano
        # With partitions shown, as a pendrive's are, for the tools that partition and format it.
        self.dispositivo = subprocess.run(["losetup", "--find", "--show", *(["--partscan"] if particiones else []),
                                           archivo], check=True, capture_output=True, text=True).stdout.strip()
        self.nombre = os.path.basename(self.dispositivo)

    def contenido(self, largo):
        with open(self.dispositivo, "rb") as f:
            return f.read(largo)

    def respaldo(self, largo):
        """The first bytes of the backing file: what the device holds, whichever of its partitions wrote
        them (each keeps a cache of its own)."""
        with open(self.archivo, "rb") as f:
            return f.read(largo)

    def rellenar(self, relleno):
        with open(self.dispositivo, "r+b") as f:
            f.write(relleno * TAMANO_DISCO)

    def soltar(self):
        subprocess.run(["losetup", "--detach", self.dispositivo], check=False)


def navegador_de_prueba(temporal, casa):
    """Makes a stand-in the default handler of web and mail addresses for the home folder `casa`;
    it appends each address it is given to the file whose path is returned."""
    abiertas = os.path.join(temporal, "abiertas.txt")
    anotar = os.path.join(temporal, "herramientas", "anotar-direccion")
    with open(anotar, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{abiertas}'\n")
    os.chmod(anotar, 0o755)
    aplicaciones = os.path.join(casa, ".local", "share", "applications")
    os.makedirs(aplicaciones)
    esquemas = ["x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto"]
    with open(os.path.join(aplicaciones, "navegador-de-prueba.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Navegador de prueba\n"
                f"Exec={anotar} %u\nMimeType={';'.join(esquemas)};\n")
    os.makedirs(os.path.join(casa, ".config"))
    with open(os.path.join(casa, ".config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"{e}=navegador-de-prueba.desktop\n" for e in esquemas))
    return abiertas


def listar_discos(herramientas, *bucles):
    """A stand-in lsblk that lists removable disks: the loop devices `bucles` and, last, one that is
    smaller than the image (and does not exist, so nothing could ever be written to it)."""
    discos = {"blockdevices": [
        *({"name": b.nombre, "type": "disk", "tran": "usb", "rm": True, "size": b.tamano,
           "model": "Pendrive de prueba" + (f" {i + 1}" if i else ""), "mountpoints": [None]}
          for i, b in enumerate(bucles)),
        {"name": "sdzz9", "type": "disk", "tran": "usb", "rm": True, "size": 1024 ** 2,
         "model": "Pendrive chico", "mountpoints": [None]},
    ]}
    lsblk = os.path.join(herramientas, "lsblk")
    with open(lsblk, "w") as f:
        f.write("#!/bin/sh\ncat <<'FIN'\n" + json.dumps(discos) + "\nFIN\n")
    os.chmod(lsblk, 0o755)


def preparar_mundo(temporal, bucle):
    """Stand-in tools first in PATH (lsblk lists the test's loop device), and the local image."""
    herramientas = os.path.join(temporal, "herramientas")
    os.makedirs(herramientas)
    listar_discos(herramientas, bucle)
    imagen = os.path.join(temporal, "imagen de prueba.iso")
    with open(imagen, "wb") as f:
        f.write(IMAGEN)
    return herramientas, imagen


# Every width of the bar and every heading of the progress screen, as the page shows them.
OBSERVAR_AVANCE = """window.vistos = {anchos: [], titulos: []};
  const barra = document.getElementById('barra'), titulo = document.getElementById('avance-titulo');
  new MutationObserver(() => window.vistos.anchos.push(barra.style.width))
    .observe(barra, {attributes: true, attributeFilter: ['style']});
  new MutationObserver(() => window.vistos.titulos.push(titulo.textContent))
    .observe(titulo, {childList: true, characterData: true, subtree: true});
  return null"""
# The same, and each text under the heading and each width of the bar, with the heading of that moment.
OBSERVAR_TEXTOS = OBSERVAR_AVANCE.replace("return null", "") + """
  const texto = document.getElementById('avance-texto');
  window.vistos.textos = [];
  window.vistos.barras = [];
  new MutationObserver(() => window.vistos.textos.push([titulo.textContent, texto.textContent]))
    .observe(texto, {childList: true, characterData: true, subtree: true});
  new MutationObserver(() => window.vistos.barras.push([titulo.textContent, barra.style.width]))
    .observe(barra, {attributes: true, attributeFilter: ['style']});
  return null"""


def promesa_de_pagina(sesion, expresion):
    """Settles a promise of the page-side interface: {"valor": ...} or {"error": ...}."""
    return sesion.guion_async(
        "const resolver = arguments[arguments.length - 1];"
        f"Promise.resolve().then(() => {expresion}).then("
        "(v) => resolver({valor: v === undefined ? 'indefinido' : v}), (e) => resolver({error: e}));")


def comprobar_final(sesion, bucle, imagen, sistema):
    """The ready screen names the system, the device holds the image, and the bar moved."""
    if sesion.visible("#fin-ok") and not sesion.visible("#fin-error") and sesion.texto("#fin-sistema") == sistema:
        bien(f"pendrive listo: {sesion.texto('#fin-ok h2')!r}, sistema {sistema!r}")
    else:
        mal(f"final: sistema {sesion.texto('#fin-sistema')!r}, error {sesion.texto('#error-texto')!r}")
    bien("el dispositivo tiene la imagen byte a byte") if bucle.contenido(len(imagen)) == imagen else mal(
        "el dispositivo no tiene la imagen")
    anchos = sesion.guion("return window.vistos.anchos")
    movidos = [a for a in anchos if a not in ("", "0%", "0", "0px")]
    bien(f"la barra avanzó hasta {movidos[-1]}") if movidos else mal(f"la barra no se movió: {anchos}")


def elegir_con_dialogo(sesion, ruta, tarjeta="archivo", titulo="Elige una imagen de disco"):
    """Chooses `ruta` through the real file dialog opened by the card `tarjeta`."""
    sesion.clic(f'button.tarjeta[data-tipo="{tarjeta}"]')
    dialogo = esperar(lambda: ventana_llamada(titulo), f"se abre el diálogo «{titulo}»")
    bien("se abrió el diálogo de archivos")
    # The location entry completes names while the folder loads, and an Enter pressed meanwhile can
    # go to the completion; so the path is typed again until the dialog takes it and closes.
    intentos = iter(range(10 ** 6))

    def dialogo_cerrado():
        if ventana_llamada(titulo) is None:
            return True
        if next(intentos) % 15 == 0:
            teclas(dialogo, "ctrl+l", "ctrl+a")
            escribir(dialogo, ruta)
            teclas(dialogo, "Return")
        return False

    esperar(dialogo_cerrado, "el diálogo de archivos se cierra con el archivo elegido")


def probar_antes_de_borrar(sesion, temporal, grande):
    """Found when the file is chosen: a Windows installer ISO in the any-image card is offered as a
    Windows pendrive; a compressed image whose size no format records is of unknown size (no pendrive
    is too small for it), and its write shows no percentage and no full bar before the end."""
    print("== Una ISO de Windows en «Otro archivo ISO…»")
    arbol = os.path.join(temporal, "arbol-windows")
    os.makedirs(os.path.join(arbol, "sources"))
    for nombre in ("bootmgr", os.path.join("sources", "install.wim")):
        with open(os.path.join(arbol, nombre), "wb") as f:
            f.write(b"windows de prueba")
    iso = os.path.join(temporal, "Win11_prueba.iso")
    subprocess.run(["genisoimage", "-quiet", "-udf", "-J", "-o", iso, arbol], check=True)
    elegir_con_dialogo(sesion, iso)
    esperar(lambda: sesion.visible("#paso-pendrive"), "se muestra la pantalla del pendrive")
    esperar(lambda: sesion.visible("#aviso-windows"), "se ofrece prepararla como instalador de Windows")
    aviso = sesion.texto("#aviso-windows span")
    if aviso == ("Esta ISO es de Windows: para que arranque desde un pendrive hay que prepararla como "
                 "instalador de Windows. ¿Cambiar?"):
        bien(f"aviso: {aviso}")
    else:
        mal(f"aviso: {aviso!r}")
    capturar_pantalla("ventana-iso-de-windows.png")
    sesion.clic("#cambiar-a-windows")
    elegido = esperar(lambda: sesion.texto("#elegido").startswith("Vas a preparar: Windows (Win11_prueba.iso)")
                      and sesion.texto("#elegido"), "la elección pasa a instalador de Windows")
    bien(f"cambiada: {elegido}") if not sesion.visible("#aviso-windows") else mal("el aviso sigue a la vista")
    sesion.clic("#volver-1")

    print("== Una imagen comprimida de tamaño desconocido")
    datos = os.urandom(34 * 1024 ** 2)
    comprimida = os.path.join(temporal, "azar.img.gz")
    subprocess.run(["sh", "-c", 'gzip -1 -c > "$1"', "sh", comprimida], input=datos, check=True)
    elegir_con_dialogo(sesion, comprimida)
    esperar(lambda: sesion.visible("#paso-pendrive"), "se muestra la pantalla del pendrive")
    elegido = sesion.texto("#elegido")
    bien(f"elegido: {elegido}") if elegido == "Vas a preparar: azar.img.gz (tamaño desconocido)" else mal(
        f"elegido: {elegido!r}")
    esperar(lambda: len(sesion.s("/elements", {"using": "css selector", "value": "#lista-discos label.disco"})) == 2,
            "la lista muestra los dos discos")
    desactivados = sesion.guion("return [...document.querySelectorAll('#lista-discos input')].map((i) => i.disabled)")
    bien("ningún pendrive queda fuera por un tamaño que no se sabe") if desactivados == [False, False] else mal(
        f"desactivados: {desactivados}")
    bien("la pantalla avisa del tamaño desconocido") if sesion.visible("#aviso-archivo") else mal("sin aviso")
    capturar_pantalla("ventana-tamano-desconocido.png")
    sesion.guion(OBSERVAR_TEXTOS)
    sesion.clic("#lista-discos label.disco input")
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta")
    teclas(pregunta, "Tab", "space")
    esperar(lambda: sesion.visible("#paso-fin"), "se muestra la pantalla final")
    if sesion.visible("#fin-ok") and grande.contenido(len(datos)) == datos:
        bien("el pendrive tiene la imagen descomprimida")
    else:
        mal(f"final: error {sesion.texto('#error-texto')!r}")
    # Written, the image's size is known: the read-back that follows has its own percentage.
    vistos = sesion.guion("return window.vistos")
    al_grabar = [t for titulo, t in vistos["textos"] if not titulo.startswith("Verificando el pendrive")]
    con_pct = [t for t in al_grabar if "%" in t]
    llenos = [a for titulo, a in vistos["barras"]
              if not titulo.startswith("Verificando el pendrive") and a == "100%"]
    if not con_pct and not llenos:
        bien(f"sin porcentaje ni barra llena mientras graba: {[t for t in al_grabar if t][-1:]}")
    else:
        mal(f"porcentajes {con_pct[:3]}, anchos {llenos[:3]}")


def probar(sesion, imagen, bucle, sitio, abiertas):
    print("== La página en la ventana")
    url = esperar(lambda: sesion.s("/url"), "la ventana tiene una página")
    if url == "vorlane://app/index.html":
        bien(f"carga {url}")
    else:
        mal(f"la página es {url}")
    esperar(lambda: sesion.visible("#sin-conexion"), "el aviso sin conexión se muestra")
    aviso = sesion.texto("#sin-conexion")
    if aviso.startswith("Sin conexión con ") and aviso.endswith(": puedes usar un archivo ISO que ya tengas."):
        bien(f"el catálogo falló y se ve el aviso: {aviso}")
    else:
        mal(f"aviso: {aviso}")
    titulo = sesion.guion("return document.title")
    bien("título del documento") if titulo == "Vorlane USB" else mal(f"título del documento {titulo}")

    print("== Permisos del lado nativo")
    def promesa(expresion):
        return promesa_de_pagina(sesion, expresion)

    r = promesa("window.vorlane.invocar('borrar_todo', {})")
    if isinstance(r.get("error"), str) and r["error"]:
        bien(f"un comando fuera de los seis se rechaza con un texto: {r['error']}")
    else:
        mal(f"un comando desconocido dio {r}")
    # The desktop's browser is a stand-in that notes every address it is given.
    for direccion in ("http://vorlane.example/", "mailto:soporte@vorlane.example", "file:///etc/passwd",
                      "HTTPS://vorlane.example/"):
        r = promesa(f"window.vorlane.abrirDireccion({json.dumps(direccion)})")
        if "error" in r:
            bien(f"no abre {direccion}")
        else:
            mal(f"abrió {direccion}: {r}")
    sesion.clic('footer a[data-pagina="soporte"]')
    soporte = f"https://{sitio}/descargas"
    esperar(lambda: os.path.exists(abiertas), f"el navegador recibe {soporte}")
    recibidas = esperar(lambda: open(abiertas).read().splitlines(), "el navegador anotó la dirección")
    if recibidas == [soporte]:
        bien(f"el enlace del pie abre {soporte} en el navegador, y nada más se abrió")
    else:
        mal(f"el navegador recibió {recibidas}")
    if sesion.s("/url") == "vorlane://app/index.html":
        bien("el enlace no navega dentro de la ventana")
    else:
        mal(f"el enlace navegó a {sesion.s('/url')}")
    r = promesa(f"window.vorlane.invocar('tamano_archivo', {{ruta: {json.dumps(imagen)}}})")
    if r.get("valor") == 3 * 1024 ** 2:
        bien("tamano_archivo responde por el puente con el número")
    else:
        mal(f"tamano_archivo dio {r}")
    r = promesa("window.vorlane.invocar('preparar', {modo: 'Copia', origen: 'x', disco: 'sdzz9'})")
    if r.get("error") == "modo inválido":
        bien("el texto de falla del comando llega tal cual")
    else:
        mal(f"preparar con modo inválido dio {r}")
    # Leaving the page's origin is refused: the page stays where it is, with its script state. A
    # call through the bridge afterwards makes sure the native side has decided on the navigation.
    sesion.guion("window.marcaDePrueba = 7; window.location.href = 'https://vorlane.example/'; return null")
    sesion.guion("window.open('https://vorlane.example/'); return null")
    promesa("window.vorlane.invocar('tamano_archivo', {ruta: '/'})")
    url = sesion.s("/url")
    marca = sesion.guion("return window.marcaDePrueba")
    if url == "vorlane://app/index.html" and marca == 7:
        bien("no sale del origen propio")
    else:
        mal(f"navegó a {url} (marca {marca})")
    ventanas = sesion.s("/window/handles")
    bien("no abre otra ventana") if len(ventanas) == 1 else mal(f"{len(ventanas)} ventanas")

    print("== Elegir un archivo con el diálogo del sistema")
    elegir_con_dialogo(sesion, imagen)
    esperar(lambda: sesion.visible("#paso-pendrive"), "se muestra la pantalla del pendrive")
    elegido = sesion.texto("#elegido")
    if elegido == "Vas a preparar: imagen de prueba.iso (3 MB)":
        bien(f"elegido: {elegido}")
    else:
        mal(f"elegido: {elegido}")

    print("== Lista de pendrives (lsblk de prueba)")
    esperar(lambda: len(sesion.s("/elements", {"using": "css selector", "value": "#lista-discos label.disco"})) == 2,
            "la lista muestra los dos discos")
    lineas = sesion.guion(
        "return [...document.querySelectorAll('#lista-discos label.disco')].map((l) => "
        "({texto: l.innerText, chico: l.classList.contains('chico'), "
        "desactivado: l.querySelector('input').disabled}))")
    if "Pendrive de prueba" in lineas[0]["texto"] and not lineas[0]["desactivado"]:
        bien(f"primer disco: {lineas[0]['texto']!r}")
    else:
        mal(f"primer disco: {lineas[0]}")
    if lineas[1]["chico"] and lineas[1]["desactivado"] and "demasiado chico" in lineas[1]["texto"]:
        bien("el disco más chico que la imagen no se puede elegir")
    else:
        mal(f"segundo disco: {lineas[1]}")

    print("== La pregunta antes de borrar")
    sesion.clic("#lista-discos label.disco input")
    esperar(lambda: sesion.guion("return !document.getElementById('preparar').disabled"), "se habilita «Preparar»")
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta «Borrar el pendrive»")
    bien("se abrió la pregunta «Borrar el pendrive»")
    capturar_pantalla("pantalla-confirmacion.png")
    # Enter alone must not erase: the default button is "Cancelar".
    teclas(pregunta, "Return")
    esperar(lambda: ventana_llamada("Borrar el pendrive") is None, "la pregunta se cierra")
    visible = sesion.visible("#paso-pendrive")
    bien("al no confirmar, la página sigue en la pantalla del pendrive") if visible else mal(
        "la página dejó la pantalla del pendrive sin confirmación")
    if bucle.contenido(16) == b"\xee" * 16:
        bien("el pendrive quedó intacto")
    else:
        mal("el pendrive cambió sin confirmación")

    print("== Preparar el pendrive (imagen local, dispositivo de bucle)")
    sesion.guion(OBSERVAR_AVANCE)
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta otra vez")
    # From the default "Cancelar" to the confirming button, then press it.
    teclas(pregunta, "Tab", "space")
    esperar(lambda: sesion.visible("#paso-fin"), "se muestra la pantalla final")
    comprobar_final(sesion, bucle, IMAGEN, "imagen de prueba.iso")
    vistos = sesion.guion("return window.vistos")
    if "Grabando en el pendrive…" in vistos["titulos"]:
        bien(f"títulos del avance: {list(dict.fromkeys(vistos['titulos']))}")
    else:
        mal(f"títulos del avance: {vistos['titulos']}")


class Catalogo(http.server.BaseHTTPRequestHandler):
    """The maker's web site as the page and the helper see it: the catalog and one image (`imagen`),
    sent slowly (`pausa` seconds between pieces of 64 KiB) when `pausa` is set. The image has an ETag
    and takes "Range: bytes=N-" (with an If-Range that names it) as a 206 from byte N; while `cortes`
    is above zero, each request for it loses its connection after `corte` bytes of the file, and while
    `ocupados` is, each request for a part of it answers 503."""
    protocol_version = "HTTP/1.1"
    sitio = ""
    pedidos = []
    pausa = 0
    imagen = IMAGEN_CATALOGO
    ETIQUETA = '"vsos-9.1-prueba"'
    cortes = 0
    corte = 0
    ocupados = 0
    pedidos_imagen = []  # the Range and If-Range of each request for the image

    def log_message(self, *args):
        pass

    def do_GET(self):
        Catalogo.pedidos.append(self.path)
        if self.path == "/api/usb/catalogo":
            cuerpo = json.dumps({
                "vsos": [{"nombre": "Vorlane Studio OS", "version": "9.1", "descripcion": "Sistema de prueba",
                          "tamano": len(Catalogo.imagen), "url": f"https://{Catalogo.sitio}/imagenes/vsos.iso",
                          "archivo": "vsos-9.1.iso", "sha256": hashlib.sha256(Catalogo.imagen).hexdigest()}],
                "linux": [],
            }).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(cuerpo)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(cuerpo)
        elif self.path == "/imagenes/vsos.iso":
            self.servir_imagen()
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def servir_imagen(self):
        imagen = Catalogo.imagen
        rango, si_rango = self.headers.get("Range"), self.headers.get("If-Range")
        Catalogo.pedidos_imagen.append((rango, si_rango))
        if rango and Catalogo.ocupados > 0:
            Catalogo.ocupados -= 1
            self.send_response(503)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        pedido = re.fullmatch(r"bytes=([0-9]+)-", rango or "")
        # Another validator than this file's asks for the whole file, as a server does.
        desde = int(pedido.group(1)) if pedido and si_rango in (None, Catalogo.ETIQUETA) else 0
        if desde >= len(imagen) > 0:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{len(imagen)}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        cuerpo = imagen[desde:]
        self.send_response(206 if desde else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(cuerpo)))
        self.send_header("ETag", Catalogo.ETIQUETA)
        self.send_header("Accept-Ranges", "bytes")
        if desde:
            self.send_header("Content-Range", f"bytes {desde}-{len(imagen) - 1}/{len(imagen)}")
        self.send_header("Connection", "close")
        self.end_headers()
        limite = len(cuerpo)
        if Catalogo.cortes > 0:
            Catalogo.cortes -= 1
            limite = max(0, min(limite, Catalogo.corte - desde))
        try:
            for i in range(0, limite, 65536):
                self.wfile.write(cuerpo[i:min(i + 65536, limite)])
                if Catalogo.pausa:
                    self.wfile.flush()
                    time.sleep(Catalogo.pausa)
        except OSError:
            pass  # the helper stopped reading
        # A cut body: the connection closes with bytes still owed, as when the network drops.
        self.close_connection = True


def servir_catalogo(sitio, certificados):
    """Serves the site on `sitio` (host:port, the build's setting) over HTTPS until the test ends."""
    generar_certificados(certificados)
    anfitrion, puerto = sitio.rsplit(":", 1)
    Catalogo.sitio = sitio
    servidor = http.server.ThreadingHTTPServer((anfitrion, int(puerto)), Catalogo)
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.load_cert_chain(os.path.join(certificados, "servidor.pem"), os.path.join(certificados, "servidor.key"))
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    threading.Thread(target=servidor.serve_forever, daemon=True).start()
    return servidor


def probar_catalogo(sesion, bucle, casa, forma):
    """Screen 1 to a ready pendrive with the catalog's image: downloaded first into the download
    folder under `casa` ("descarga") or streamed onto the pendrive ("directo")."""
    print(f"== Imagen del catálogo ({forma})")
    tarjeta = esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-vsos button.tarjeta"}),
                      "aparece la tarjeta del catálogo")
    texto = sesion.s(f"/element/{tarjeta[0][ELEMENTO]}/text")
    bien(f"tarjeta: {texto!r}") if "Vorlane Studio OS 9.1" in texto and "Recomendado" in texto else mal(
        f"tarjeta: {texto!r}")
    bien("sin aviso de conexión") if not sesion.visible("#sin-conexion") else mal("se ve el aviso sin conexión")
    sesion.clic("#lista-vsos button.tarjeta")
    esperar(lambda: sesion.visible("#paso-pendrive"), "se muestra la pantalla del pendrive")
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-discos label.disco input"}),
            "la lista muestra los discos")
    sesion.clic("#lista-discos label.disco input")
    sesion.guion(OBSERVAR_AVANCE)
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta")
    teclas(pregunta, "Tab", "space")
    # The window's title as it goes, read while the run lasts.
    nombres = []

    def terminada():
        ventana = ventana_principal()
        if ventana:
            nombres.append(xdotool("getwindowname", ventana).strip())
        return sesion.visible("#paso-fin")

    esperar(terminada, "se muestra la pantalla final")
    if forma == "descarga":
        # The site sends the download slowly, so its counts stay in the window's own title for a while
        # (the direct write of so small an image is one block: it counts only at its end).
        con_avance = [n for n in dict.fromkeys(nombres) if TITULO_CON_AVANCE.match(n)]
        bien(f"el título de la ventana mostró el avance: {con_avance}") if con_avance else mal(
            f"el título de la ventana no mostró el avance: {list(dict.fromkeys(nombres))}")
    esperar(lambda: ventana_llamada("Vorlane USB"), "vuelve el título de siempre")
    comprobar_final(sesion, bucle, IMAGEN_CATALOGO, "Vorlane Studio OS 9.1")
    titulos = list(dict.fromkeys(sesion.guion("return window.vistos.titulos")))
    # A local download this small may end before its first count record; its check always shows.
    verificada = "Comprobando que la descarga esté intacta…" in titulos
    if (forma == "descarga") == verificada:
        bien(f"títulos del avance: {titulos}")
    else:
        mal(f"títulos del avance para «{forma}»: {titulos}")
    # The helper reads the pendrive back after writing it; the page shows that stage and says so at the end.
    nota = sesion.texto("#fin-verificado") if sesion.visible("#fin-verificado") else None
    if "Verificando el pendrive…" in titulos and nota:
        bien(f"el pendrive se leyó de nuevo: {nota!r}")
    else:
        mal(f"no se vio la verificación del pendrive: títulos {titulos}, nota {nota!r}")
    carpeta = os.path.join(casa, "Downloads", "Vorlane USB")
    guardados = sorted(os.listdir(carpeta)) if os.path.isdir(carpeta) else []
    if forma == "descarga":
        # The checked image stays in the download folder; it is what was written.
        with open(os.path.join(carpeta, "vsos-9.1.iso"), "rb") as f:
            bien("la imagen quedó en la carpeta de descargas") if f.read() == IMAGEN_CATALOGO else mal(
                "la imagen descargada no es la del servidor")
    elif guardados:
        mal(f"la grabación directa dejó archivos en la carpeta de descargas: {guardados}")
    else:
        bien("nada pasó por la carpeta de descargas")


def registros_del_ayudante(pid):
    """The records in the progress files of the window `pid` that are there now: in XDG_RUNTIME_DIR, or
    in a folder of the window's own in the temporary folder (both go when a run ends)."""
    prefijo = f"vorlane-usb-{pid}-"
    temporal = tempfile.gettempdir()
    carpetas = [os.environ.get("XDG_RUNTIME_DIR") or temporal]
    carpetas += [os.path.join(temporal, n) for n in os.listdir(temporal) if n.startswith(prefijo)]
    registros = []
    for carpeta in carpetas:
        try:
            nombres = [n for n in os.listdir(carpeta) if n.startswith(prefijo) and n.endswith(".jsonl")]
        except OSError:
            continue
        for nombre in nombres:
            try:
                with open(os.path.join(carpeta, nombre), encoding="utf-8") as f:
                    lineas = f.read().splitlines()
            except OSError:
                continue
            for linea in lineas:
                try:
                    registros.append(json.loads(linea))
                except ValueError:
                    pass  # a line still being written
    return registros


def grabar_y_esperar(sesion):
    """Ticks the first pendrive, confirms the question and waits for the final screen, watching the
    progress screen's headings and texts (window.vistos) and the helper's records as they come, which
    it returns."""
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-discos label.disco input"}),
            "la lista muestra los discos")
    sesion.clic("#lista-discos label.disco input")
    sesion.guion(OBSERVAR_TEXTOS)
    pid = xdotool("getwindowpid", esperar(ventana_principal, "la ventana principal")).strip()
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta")
    teclas(pregunta, "Tab", "space")
    registros = []

    def terminada():
        registros.extend(r for r in registros_del_ayudante(pid) if r not in registros)
        return sesion.visible("#paso-fin")

    esperar(terminada, "se muestra la pantalla final")
    return registros


def probar_corte(sesion, bucle, corte):
    """A streamed write whose connection drops once, `corte` bytes into the image, and whose first new
    try is refused with a 503: the page says it is reconnecting each time, the helper asks for the rest
    from there on the same version of the file, and the pendrive ends up holding the whole image."""
    print("== Grabación directa con un corte de la conexión")
    Catalogo.pedidos_imagen.clear()
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-vsos button.tarjeta"}),
            "aparece la tarjeta del catálogo")
    sesion.clic("#lista-vsos button.tarjeta")
    esperar(lambda: sesion.visible("#paso-pendrive"), "se muestra la pantalla del pendrive")
    grabar_y_esperar(sesion)
    esperar(lambda: ventana_llamada("Vorlane USB"), "vuelve el título de siempre")
    comprobar_final(sesion, bucle, Catalogo.imagen, "Vorlane Studio OS 9.1")
    capturar_pantalla("corte-reconectado.png")
    vistos = sesion.guion("return window.vistos")
    reconectando = [t for titulo, t in vistos["textos"] if titulo == "Reconectando con el servidor…"]
    intentos = [f"Conexión perdida; reintentando ({n} de 5)…" for n in (1, 2)]
    if all(t in reconectando for t in intentos):
        bien(f"la página mostró «Reconectando con el servidor…»: {list(dict.fromkeys(reconectando))}")
    else:
        mal(f"no se vio el reintento: títulos {list(dict.fromkeys(vistos['titulos']))}, textos "
            f"{list(dict.fromkeys(t for _, t in vistos['textos']))[:8]}")
    esperados = [(None, None)] + [(f"bytes={corte}-", Catalogo.ETIQUETA)] * 2
    if Catalogo.pedidos_imagen == esperados:
        bien(f"tras el corte se pidió el resto: Range {esperados[1][0]}, If-Range {esperados[1][1]}")
    else:
        mal(f"pedidos de la imagen: {Catalogo.pedidos_imagen}")


class ClaveDePrueba:
    """A throwaway OpenPGP key in a GNUPGHOME of its own, its public key alone in the folder `anillos`
    that the program is told to trust."""
    IDENTIDAD = "Vorlane Pruebas <pruebas@vorlane.example>"

    def __init__(self, carpeta):
        self.hogar = os.path.join(carpeta, "gpg")
        self.anillos = os.path.join(carpeta, "anillos")

    def crear(self):
        os.makedirs(self.hogar, mode=0o700)
        os.makedirs(self.anillos)
        self.gpg("--passphrase", "", "--quick-gen-key", self.IDENTIDAD, "ed25519", "sign", "never")
        self.gpg("--output", os.path.join(self.anillos, "prueba.gpg"), "--export", self.IDENTIDAD)

    def gpg(self, *argumentos):
        subprocess.run(["gpg", "--batch", "--quiet", "--homedir", self.hogar, "--pinentry-mode", "loopback",
                        "--local-user", self.IDENTIDAD, *argumentos], check=True, capture_output=True)

    def firmar_separada(self, archivo):
        self.gpg("--output", archivo + ".gpg", "--detach-sign", archivo)

    def soltar(self):
        subprocess.run(["gpgconf", "--homedir", self.hogar, "--kill", "all"], check=False)


def probar_imagen_firmada(sesion, temporal, bucle, clave):
    """A local image with a SHA256SUMS beside it, signed by a trusted key: the question names the file
    and the signer, the helper says which file it checks with, and the ready screen says the image
    matched. Then the same file with its digest changed under the old signature: the run stops before
    the erase and the pendrive keeps what it had."""
    print("== Imagen local con un SHA256SUMS firmado")
    carpeta = os.path.join(temporal, "firmada")
    os.makedirs(carpeta)
    imagen = os.path.join(carpeta, "vsos-firmada.img")
    with open(imagen, "wb") as f:
        f.write(IMAGEN_FIRMADA)
    sumas = os.path.join(carpeta, "SHA256SUMS")
    with open(sumas, "w") as f:
        f.write(f"{hashlib.sha256(IMAGEN_FIRMADA).hexdigest()}  vsos-firmada.img\n")
    clave.firmar_separada(sumas)
    elegir_con_dialogo(sesion, imagen)
    esperar(lambda: sesion.visible("#paso-pendrive"), "se muestra la pantalla del pendrive")
    # The question before the erase carries the answer of this command, as the page asks it.
    pregunta_suma = f"window.vorlane.invocar('suma_imagen', {{ruta: {json.dumps(imagen)}}})"
    anunciada = f"La imagen se comprobará con SHA256SUMS (firmada por {ClaveDePrueba.IDENTIDAD})."
    r = promesa_de_pagina(sesion, pregunta_suma)
    if r.get("valor") == {"archivo": "SHA256SUMS", "texto": anunciada, "valida": True}:
        bien(f"la pregunta lo nombra: {anunciada}")
    else:
        mal(f"suma_imagen dio {r}")
    bucle.rellenar(b"\xee")
    registros = grabar_y_esperar(sesion)
    if {"etapa": "comprobando", "texto": anunciada} in registros:
        bien("el ayudante dice con qué archivo comprueba la imagen")
    else:
        mal(f"registros del ayudante: {registros[:6]}")
    comprobar_final(sesion, bucle, IMAGEN_FIRMADA, "vsos-firmada.img")
    nota = sesion.texto("#fin-suma") if sesion.visible("#fin-suma") else None
    bien(f"la pantalla final: {nota!r}") if nota and nota.startswith("Imagen comprobada con SHA256SUMS ✓") else mal(
        f"nota de la suma: {nota!r}")
    capturar_pantalla("imagen-firmada.png")

    print("== El mismo SHA256SUMS alterado, con la firma de antes")
    with open(sumas, "w") as f:
        f.write(f"{hashlib.sha256(IMAGEN).hexdigest()}  vsos-firmada.img\n")
    bucle.rellenar(b"\x5a")
    antes = bucle.contenido(1024 ** 2)
    sesion.clic("#misma-imagen")
    esperar(lambda: sesion.visible("#paso-pendrive"), "vuelve la pantalla del pendrive")
    r = promesa_de_pagina(sesion, pregunta_suma)
    rechazo = r.get("valor") or {}
    texto = rechazo.get("texto") or ""
    if rechazo.get("valida") is False and texto.startswith("No se puede confiar en SHA256SUMS: su firma no es "
                                                           "válida") and texto.endswith("No se tocó nada."):
        bien(f"la pregunta lo advierte: {texto}")
    else:
        mal(f"suma_imagen dio {r}")
    grabar_y_esperar(sesion)
    error = sesion.texto("#error-texto") if sesion.visible("#fin-error") else None
    if error and error.startswith("No se puede confiar en SHA256SUMS") and error.endswith("No se tocó nada."):
        bien(f"se detuvo antes de borrar: {error}")
    else:
        mal(f"final: error {error!r}, listo {sesion.visible('#fin-ok')}")
    bien("el pendrive quedó intacto") if bucle.contenido(1024 ** 2) == antes else mal("el pendrive cambió")


def probar_varios(sesion, bucles):
    """Two pendrives ticked with «Varios a la vez»: one question names both, one helper run writes the
    catalog image (already in the download folder) onto both, and the final screen lists both as ready."""
    print("== Varios pendrives a la vez")
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-vsos button.tarjeta"}),
            "aparece la tarjeta del catálogo")
    sesion.clic("#lista-vsos button.tarjeta")
    esperar(lambda: len(sesion.s("/elements", {"using": "css selector", "value": "#lista-discos label.disco"})) ==
            len(bucles) + 1, "la lista muestra los discos")
    sesion.clic("#varios")
    cajas = esperar(lambda: sesion.s("/elements", {"using": "css selector",
                                                   "value": "#lista-discos input[type=checkbox]:enabled"}),
                    "la lista se puede marcar")
    if len(cajas) == len(bucles):
        bien(f"se pueden marcar {len(cajas)} pendrives; el chico no")
    else:
        mal(f"casillas habilitadas: {len(cajas)}")
    for caja in cajas:
        sesion.s(f"/element/{caja[ELEMENTO]}/click", {})
    boton = sesion.texto("#preparar")
    bien(f"botón: {boton!r}") if boton == f"Preparar {len(bucles)} pendrives" else mal(f"botón: {boton!r}")
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar los pendrives"), "se abre la pregunta «Borrar los pendrives»")
    bien("una sola pregunta para todos")
    teclas(pregunta, "Tab", "space")
    esperar(lambda: sesion.visible("#paso-fin"), "se muestra la pantalla final")
    filas = sesion.guion("return document.querySelectorAll('#avance-discos .avance-disco').length")
    bien("una barra por pendrive") if filas == len(bucles) else mal(f"{filas} barras de avance")
    titulo = sesion.texto("#varios-titulo") if sesion.visible("#fin-varios") else None
    lista = sesion.guion("return [...document.querySelectorAll('#varios-lista li')].map((li) => "
                         "li.querySelector('b').textContent + ': ' + li.querySelector('.estado').textContent)")
    esperado = f"{len(bucles)} de {len(bucles)} pendrives listos"
    if titulo == esperado and len(lista) == len(bucles) and all(linea.endswith(": Listo") for linea in lista):
        bien(f"{titulo}: {lista}")
    else:
        mal(f"final: {titulo!r}, {lista}, error {sesion.texto('#error-texto')!r}")
    for b in bucles:
        bien(f"{b.nombre} tiene la imagen byte a byte") if b.contenido(len(IMAGEN_CATALOGO)) == IMAGEN_CATALOGO \
            else mal(f"{b.nombre} no tiene la imagen")


def empezar_grabacion_lenta(sesion):
    """From screen 1 to a streamed write that is under way (the site sends slowly)."""
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-vsos button.tarjeta"}),
            "aparece la tarjeta del catálogo")
    sesion.clic("#lista-vsos button.tarjeta")
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-discos label.disco input"}),
            "la lista muestra los discos")
    sesion.clic("#lista-discos label.disco input")
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta")
    teclas(pregunta, "Tab", "space")
    esperar(lambda: sesion.texto("#avance-titulo") == "Preparando el pendrive…", "el ayudante empezó")
    # Past the erase and its wait: the image is going onto the pendrive.
    time.sleep(3)


def probar_cancelar(sesion, bucle, programa):
    print("== Cancelar una grabación con el botón")
    empezar_grabacion_lenta(sesion)
    if ayudantes_vivos(programa):
        bien("el ayudante está grabando")
    else:
        mal("no se ve el proceso del ayudante")
    sesion.clic("#cancelar")
    esperar(lambda: sesion.visible("#paso-fin"), "se muestra la pantalla final")
    esperar(lambda: ventana_llamada("Vorlane USB"), "vuelve el título de siempre")
    texto = sesion.texto("#error-texto")
    if sesion.visible("#fin-error") and texto.startswith("Grabación cancelada: "):
        bien(f"cancelada: {texto}")
    else:
        mal(f"al cancelar se ve {texto!r}")
    esperar(lambda: not ayudantes_vivos(programa), "el ayudante terminó")
    bien("no queda ningún ayudante")
    bien("el pendrive no quedó como listo") if bucle.contenido(len(IMAGEN_CATALOGO)) != IMAGEN_CATALOGO else mal(
        "el pendrive tiene la imagen entera")


def probar_cerrar_durante(sesion, bucle, programa):
    print("== Cerrar la ventana durante una grabación")
    empezar_grabacion_lenta(sesion)
    ventana = esperar(ventana_principal, "la ventana principal")
    pid = xdotool("getwindowpid", ventana).strip()
    pedir_cierre(ventana)
    pregunta = esperar(lambda: ventana_llamada("Cancelar la preparación"), "se pregunta antes de cerrar")
    bien("cerrar durante la grabación pregunta")
    teclas(pregunta, "Return")  # the default answer keeps going
    esperar(lambda: ventana_llamada("Cancelar la preparación") is None, "la pregunta se cierra")
    if ventana_principal() and ayudantes_vivos(programa):
        bien("con «Seguir» la ventana y la grabación siguen")
    else:
        mal("«Seguir» cerró la ventana o detuvo la grabación")
    pedir_cierre(ventana)
    pregunta = esperar(lambda: ventana_llamada("Cancelar la preparación"), "se pregunta otra vez")
    teclas(pregunta, "Tab", "space")
    esperar(lambda: ventana_principal() is None, "la ventana se cierra")
    bien("con «Cancelar y cerrar» la ventana se cerró")
    esperar(lambda: not ayudantes_vivos(programa), "el ayudante terminó")
    bien("no queda ningún ayudante")
    bien("el pendrive no quedó como listo") if bucle.contenido(len(IMAGEN_CATALOGO)) != IMAGEN_CATALOGO else mal(
        "el pendrive tiene la imagen entera")
    restos = [n for n in os.listdir(tempfile.gettempdir()) if n.startswith(f"vorlane-usb-{pid}-")]
    bien("no quedaron archivos de avance") if not restos else mal(f"quedaron {restos}")


class Conduccion:
    """WebKitWebDriver and one session with the program in it, started with `casa` as the home
    folder; on leaving, a screenshot is kept and the program is gone, so the next start is a first one."""

    def __init__(self, programa, casa, captura):
        self.programa, self.casa, self.captura = programa, casa, captura

    def __enter__(self):
        puerto = puerto_libre()
        entorno = dict(os.environ, HOME=self.casa)
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={puerto}"], env=entorno,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        esperar(lambda: socket.create_connection(("127.0.0.1", puerto), timeout=1).close() or True,
                "WebKitWebDriver escucha")
        self.sesion = Sesion(puerto, self.programa)
        return self.sesion

    def __exit__(self, *_):
        try:
            with open(os.path.join(ARTEFACTOS, self.captura), "wb") as f:
                f.write(base64.b64decode(self.sesion.s("/screenshot")))
        except Exception:
            pass
        self.sesion.cerrar()
        self.driver.terminate()
        self.driver.wait(30)
        # The window must be gone before the next start, or that start would only hand over to it.
        for ventana in subprocess.run(["xdotool", "search", "--name", TITULO_PRINCIPAL], capture_output=True,
                                      text=True).stdout.split():
            pid = subprocess.run(["xdotool", "getwindowpid", ventana], capture_output=True, text=True).stdout
            if pid.strip():
                subprocess.run(["kill", pid.strip()], check=False)
        esperar(lambda: ventana_principal() is None, "la ventana se cerró")
        return False


def probar_formatear(sesion, bucle):
    """The pendrive given back as plain storage: one FAT32 partition from 1 MiB, labelled PENDRIVE."""
    print("== Dejar el pendrive como nuevo")
    tarjeta = '.tarjeta[data-tipo="formatear"]'
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": tarjeta}), "aparece la tarjeta")
    sesion.clic(tarjeta)
    esperar(lambda: sesion.s("/elements", {"using": "css selector", "value": "#lista-discos label.disco input"}),
            "la lista muestra los discos")
    sesion.clic("#lista-discos label.disco input")
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta")
    teclas(pregunta, "Tab", "space")
    esperar(lambda: sesion.visible("#paso-fin"), "se muestra la pantalla final")
    if sesion.visible("#fin-formateado") and not sesion.visible("#fin-error"):
        bien(f"pendrive como nuevo: {sesion.texto('#fin-formateado h2')!r}")
    else:
        mal(f"final: error {sesion.texto('#error-texto')!r}")
    mib = 1024 ** 2
    inicio = bucle.respaldo(mib + 512)
    entrada = inicio[446:462]
    arranque = inicio[mib:mib + 512]
    tabla = (inicio[510:512] == b"\x55\xaa" and entrada[4] == 0x0C and
             int.from_bytes(entrada[8:12], "little") == 2048 and not any(inicio[462:510]))
    volumen = arranque[82:90] == b"FAT32   " and arranque[71:82] == b"PENDRIVE   "
    if tabla and volumen:
        bien("una partición FAT32 desde 1 MiB, con la etiqueta PENDRIVE")
    else:
        mal(f"tabla {inicio[446:512].hex()}, volumen {arranque[71:90]!r}")


def main():
    argumentos = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    argumentos.add_argument("programa")
    argumentos.add_argument("--sitio", required=True, help="the build's VORLANE_SITIO (127.0.0.1:PORT)")
    opciones = argumentos.parse_args()
    programa = os.path.realpath(opciones.programa)
    if not os.environ.get("VORLANE_PRUEBA_BUS"):
        os.environ["VORLANE_PRUEBA_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       programa, "--sitio", opciones.sitio])

    if os.geteuid() != 0:
        print("Ventana automatizada: se salta, hace falta root para crear el dispositivo de bucle")
        return
    os.makedirs(ARTEFACTOS, exist_ok=True)
    temporal = tempfile.mkdtemp(prefix="vorlane-ventana-")
    procesos = []
    limpiezas = []
    try:
        bucle = Bucle(os.path.join(temporal, "pendrive.img"), TAMANO_DISCO, b"\xee")
        limpiezas.append(bucle.soltar)
        herramientas, imagen = preparar_mundo(temporal, bucle)
        os.environ["PATH"] = herramientas + os.pathsep + os.environ["PATH"]
        os.environ["NO_AT_BRIDGE"] = "1"
        os.environ.pop("WAYLAND_DISPLAY", None)
        casa = os.path.join(temporal, "casa")
        abiertas = navegador_de_prueba(temporal, casa)

        lector, escritor = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escritor), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(escritor,), stderr=subprocess.DEVNULL)
        procesos.append(xvfb)
        os.close(escritor)
        with os.fdopen(lector) as f:
            os.environ["DISPLAY"] = ":" + f.readline().strip()

        # Without the site: the catalog fails; a local image goes onto the pendrive.
        with Conduccion(programa, casa, "ventana-sin-catalogo.png") as sesion:
            probar(sesion, imagen, bucle, opciones.sitio, abiertas)

        # With the site, trusted through the test authority: downloaded first, then streamed when
        # the download folder's drive (a small tmpfs) has no room.
        certificados = os.path.join(temporal, "certificados")
        servidor = servir_catalogo(opciones.sitio, certificados)
        limpiezas.insert(0, servidor.shutdown)
        os.environ["SSL_CERT_FILE"] = os.path.join(certificados, "ca.pem")
        bucle.rellenar(b"\xee")
        Catalogo.pausa = 0.05
        with Conduccion(programa, casa, "ventana-descarga.png") as sesion:
            probar_catalogo(sesion, bucle, casa, "descarga")
        Catalogo.pausa = 0

        # Two pendrives at once, from the image the download left in the home folder.
        segundo = Bucle(os.path.join(temporal, "pendrive-2.img"), TAMANO_DISCO, b"\xee")
        limpiezas.append(segundo.soltar)
        listar_discos(herramientas, bucle, segundo)
        bucle.rellenar(b"\xee")
        with Conduccion(programa, casa, "ventana-varios.png") as sesion:
            probar_varios(sesion, [bucle, segundo])
        listar_discos(herramientas, bucle)

        chica = os.path.join(temporal, "casa-chica")
        os.makedirs(chica)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs", chica], check=True)
        # Lazily: a helper process of the session may still hold the folder for a moment.
        limpiezas.insert(0, lambda: subprocess.run(["umount", "--lazy", chica], check=False))
        bucle.rellenar(b"\xee")
        with Conduccion(programa, chica, "ventana-directo.png") as sesion:
            probar_catalogo(sesion, bucle, chica, "directo")

        # The connection drops once in the middle of a streamed write and the site is busy once after
        # that; the helper takes the image up again where it stopped.
        bucle.rellenar(b"\xee")
        Catalogo.imagen, Catalogo.cortes, Catalogo.corte, Catalogo.ocupados = IMAGEN_CORTADA, 1, CORTE, 1
        with Conduccion(programa, chica, "ventana-corte.png") as sesion:
            probar_corte(sesion, bucle, CORTE)
        Catalogo.imagen, Catalogo.cortes, Catalogo.ocupados = IMAGEN_CATALOGO, 0, 0

        # A slow site: the write can be stopped while it runs.
        Catalogo.pausa = 0.2
        bucle.rellenar(b"\xee")
        with Conduccion(programa, chica, "ventana-cancelada.png") as sesion:
            probar_cancelar(sesion, bucle, programa)
        bucle.rellenar(b"\xee")
        with Conduccion(programa, chica, "ventana-cerrada.png") as sesion:
            probar_cerrar_durante(sesion, bucle, programa)

        # A local image checked against a SHA256SUMS signed by a key that the program is told to trust.
        clave = ClaveDePrueba(os.path.join(temporal, "clave"))
        limpiezas.insert(0, clave.soltar)
        clave.crear()
        os.environ["VORLANE_CLAVES"] = clave.anillos
        with Conduccion(programa, chica, "ventana-firmada.png") as sesion:
            probar_imagen_firmada(sesion, temporal, bucle, clave)
        del os.environ["VORLANE_CLAVES"]

        # Checks when the file is chosen, on a pendrive large enough for an image of unknown size.
        grande = Bucle(os.path.join(temporal, "pendrive-grande.img"), 48 * 1024 ** 2, b"\xee")
        limpiezas.append(grande.soltar)
        listar_discos(herramientas, grande)
        with Conduccion(programa, chica, "ventana-antes-de-borrar.png") as sesion:
            probar_antes_de_borrar(sesion, temporal, grande)

        # A pendrive given back, on a loop device of its own that shows partitions (listed in place of
        # the first one).
        vacio = Bucle(os.path.join(temporal, "pendrive-vacio.img"), 64 * 1024 ** 2, b"\xee", particiones=True)
        limpiezas.append(vacio.soltar)
        listar_discos(herramientas, vacio)
        with Conduccion(programa, chica, "ventana-formateada.png") as sesion:
            probar_formatear(sesion, vacio)
    except Exception as e:  # a step that could not even be tried fails the test with its reason
        mal(f"{type(e).__name__}: {e}")
    finally:
        for p in reversed(procesos):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        for limpiar in limpiezas:
            limpiar()
        shutil.rmtree(temporal, ignore_errors=True)

    print()
    if fallos:
        print(f"Ventana automatizada: {len(fallos)} fallos")
        sys.exit(1)
    print("Ventana automatizada: todo bien")


if __name__ == "__main__":
    main()
