#!/usr/bin/env python3
"""The real window driven end to end through WebKitWebDriver, on a virtual screen (Xvfb) with a
session bus of its own. Needs a build made with -DVORLANE_AUTOMATIZACION=ON, whose catalog host
answers nothing (the catalog then fails).

  probar_automatizacion.py path/to/vorlane-usb

What it checks: the page loads from the program's own origin; the catalog failure notice shows;
the page-side interface refuses names other than the six commands and addresses other than https,
and the page cannot leave its origin; choosing a file in the real file dialog leads to the pendrive
screen, whose list comes from a stand-in lsblk, with the too-small rule; the real question dialog,
declined, changes nothing; confirmed, the image is written onto a loop device made by the test
(runs as root), the progress bar moves and the ready screen shows.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

AQUI = os.path.dirname(os.path.abspath(__file__))
ELEMENTO = "element-6066-11e4-a52e-4f735466cecf"
LIMITE = 60.0  # seconds before a wait gives up; a broken window fails instead of hanging the run
TAMANO_DISCO = 16 * 1024 ** 2
IMAGEN = bytes((i * 7 + i // 4096) % 251 for i in range(3 * 1024 ** 2))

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


def xdotool(*argumentos):
    return subprocess.run(["xdotool", *argumentos], check=True, capture_output=True, text=True).stdout


def ventana_llamada(titulo):
    """The visible top-level window whose name is exactly `titulo` (a native dialog of the program)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{titulo}$"],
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

    def __init__(self, archivo, tamano, relleno):
        with open(archivo, "wb") as f:
            f.write(relleno * tamano)
        self.archivo = archivo
        self.dispositivo = subprocess.run(["losetup", "--find", "--show", archivo], check=True,
                                          capture_output=True, text=True).stdout.strip()
        self.nombre = os.path.basename(self.dispositivo)

    def contenido(self, largo):
        with open(self.dispositivo, "rb") as f:
            return f.read(largo)

    def soltar(self):
        subprocess.run(["losetup", "--detach", self.dispositivo], check=False)


def preparar_mundo(temporal, bucle):
    """Stand-in tools first in PATH: lsblk lists two removable disks, the test's loop device and one
    that is smaller than the image (and does not exist, so nothing could ever be written to it)."""
    herramientas = os.path.join(temporal, "herramientas")
    os.makedirs(herramientas)
    discos = {"blockdevices": [
        {"name": bucle.nombre, "type": "disk", "tran": "usb", "rm": True, "size": TAMANO_DISCO,
         "model": "Pendrive de prueba", "mountpoints": [None]},
        {"name": "sdzz9", "type": "disk", "tran": "usb", "rm": True, "size": 1024 ** 2,
         "model": "Pendrive chico", "mountpoints": [None]},
    ]}
    lsblk = os.path.join(herramientas, "lsblk")
    with open(lsblk, "w") as f:
        f.write("#!/bin/sh\ncat <<'FIN'\n" + json.dumps(discos) + "\nFIN\n")
    os.chmod(lsblk, 0o755)
    imagen = os.path.join(temporal, "imagen de prueba.iso")
    with open(imagen, "wb") as f:
        f.write(IMAGEN)
    return herramientas, imagen


def probar(sesion, imagen, bucle):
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
        """Settles a promise of the page-side interface: {"valor": ...} or {"error": ...}."""
        return sesion.guion_async(
            "const resolver = arguments[arguments.length - 1];"
            f"Promise.resolve().then(() => {expresion}).then("
            "(v) => resolver({valor: v === undefined ? 'indefinido' : v}), (e) => resolver({error: e}));")

    r = promesa("window.vorlane.invocar('borrar_todo', {})")
    if isinstance(r.get("error"), str) and r["error"]:
        bien(f"un comando fuera de los seis se rechaza con un texto: {r['error']}")
    else:
        mal(f"un comando desconocido dio {r}")
    for direccion in ("http://vorlane.example/", "mailto:soporte@vorlane.example", "file:///etc/passwd"):
        r = promesa(f"window.vorlane.abrirDireccion({json.dumps(direccion)})")
        if "error" in r:
            bien(f"no abre {direccion}")
        else:
            mal(f"abrió {direccion}: {r}")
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
    sesion.clic('button.tarjeta[data-tipo="archivo"]')
    dialogo = esperar(lambda: ventana_llamada("Elige un archivo ISO"), "se abre el diálogo «Elige un archivo ISO»")
    bien("se abrió el diálogo de archivos")
    # The location entry completes names while the folder loads, and an Enter pressed meanwhile can
    # go to the completion; so the path is typed again until the dialog takes it and closes.
    intentos = iter(range(10 ** 6))

    def dialogo_cerrado():
        if ventana_llamada("Elige un archivo ISO") is None:
            return True
        if next(intentos) % 15 == 0:
            teclas(dialogo, "ctrl+l", "ctrl+a")
            escribir(dialogo, imagen)
            teclas(dialogo, "Return")
        return False

    esperar(dialogo_cerrado, "el diálogo de archivos se cierra con el archivo elegido")
    esperar(lambda: sesion.visible("#paso-pendrive"), "se muestra la pantalla del pendrive")
    elegido = sesion.texto("#elegido")
    if elegido == "Vas a preparar: imagen de prueba.iso (0,0 GB)":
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
    # Every width of the bar and every heading of the progress screen, as the page shows them.
    sesion.guion("""window.vistos = {anchos: [], titulos: []};
      const barra = document.getElementById('barra'), titulo = document.getElementById('avance-titulo');
      new MutationObserver(() => window.vistos.anchos.push(barra.style.width))
        .observe(barra, {attributes: true, attributeFilter: ['style']});
      new MutationObserver(() => window.vistos.titulos.push(titulo.textContent))
        .observe(titulo, {childList: true, characterData: true, subtree: true});
      return null""")
    sesion.clic("#preparar")
    pregunta = esperar(lambda: ventana_llamada("Borrar el pendrive"), "se abre la pregunta otra vez")
    # From the default "Cancelar" to the confirming button, then press it.
    teclas(pregunta, "Tab", "space")
    esperar(lambda: sesion.visible("#paso-fin"), "se muestra la pantalla final")
    if sesion.visible("#fin-ok") and not sesion.visible("#fin-error"):
        bien(f"pendrive listo: {sesion.texto('#fin-ok h2')!r}, sistema {sesion.texto('#fin-sistema')!r}")
    else:
        mal(f"terminó con error: {sesion.texto('#error-texto')!r}")
    if bucle.contenido(len(IMAGEN)) == IMAGEN:
        bien("el dispositivo tiene la imagen byte a byte")
    else:
        mal("el dispositivo no tiene la imagen")
    vistos = sesion.guion("return window.vistos")
    movidos = [a for a in vistos["anchos"] if a not in ("", "0%", "0", "0px")]
    if movidos:
        bien(f"la barra avanzó: {movidos[:3]}…{movidos[-1:]}")
    else:
        mal(f"la barra no se movió: {vistos['anchos']}")
    if "Grabando en el pendrive…" in vistos["titulos"]:
        bien(f"títulos del avance: {list(dict.fromkeys(vistos['titulos']))}")
    else:
        mal(f"títulos del avance: {vistos['titulos']}")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    programa = os.path.realpath(sys.argv[1])
    if not os.environ.get("VORLANE_PRUEBA_BUS"):
        os.environ["VORLANE_PRUEBA_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       programa])

    if os.geteuid() != 0:
        print("Ventana automatizada: se salta, hace falta root para crear el dispositivo de bucle")
        return
    temporal = tempfile.mkdtemp(prefix="vorlane-ventana-")
    procesos = []
    limpiezas = []
    sesion = None
    try:
        bucle = Bucle(os.path.join(temporal, "pendrive.img"), TAMANO_DISCO, b"\xee")
        limpiezas.append(bucle.soltar)
        herramientas, imagen = preparar_mundo(temporal, bucle)
        os.environ["PATH"] = herramientas + os.pathsep + os.environ["PATH"]
        os.environ["HOME"] = os.path.join(temporal, "casa")
        os.makedirs(os.environ["HOME"])
        os.environ["NO_AT_BRIDGE"] = "1"
        os.environ.pop("WAYLAND_DISPLAY", None)

        lector, escritor = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escritor), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(escritor,), stderr=subprocess.DEVNULL)
        procesos.append(xvfb)
        os.close(escritor)
        with os.fdopen(lector) as f:
            os.environ["DISPLAY"] = ":" + f.readline().strip()

        puerto = puerto_libre()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={puerto}"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        procesos.append(driver)
        esperar(lambda: socket.create_connection(("127.0.0.1", puerto), timeout=1).close() or True,
                "WebKitWebDriver escucha")
        sesion = Sesion(puerto, programa)
        probar(sesion, imagen, bucle)
    except Exception as e:  # a step that could not even be tried fails the test with its reason
        mal(f"{type(e).__name__}: {e}")
    finally:
        if sesion:
            artefactos = os.path.join(AQUI, "..", "artefactos")
            os.makedirs(artefactos, exist_ok=True)
            try:
                import base64
                with open(os.path.join(artefactos, "ventana-automatizada.png"), "wb") as f:
                    f.write(base64.b64decode(sesion.s("/screenshot")))
            except Exception:
                pass
            sesion.cerrar()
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
