#!/usr/bin/python3
"""clang-tidy over every C++ source of the Linux build (src/, tests/, bench/), each file once per content.

A file that passed is remembered under a key made of everything that can change what clang-tidy says
about it: its own bytes, the bytes of every header it includes (the build's dependency list; system and
generated headers too), its compile command, every .clang-tidy of the checkout and clang-tidy's version.
The next run checks again only the files whose key changed. The keys are kept in
$XDG_CACHE_HOME/vorlane-tidy (~/.cache/vorlane-tidy), shared by every checkout on the machine.

Usage: scripts/analisis_estatico.py [--todo] [--solo REGEX] [-j N] [build folder, build/ by default]
  --todo   the full pass: every file is checked, whatever the cache says (what passes is remembered)
  --solo   only the files whose path in the checkout matches REGEX
Any finding fails the run; its file is not remembered.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TIDY = "clang-tidy-19"
RAIZ = Path(__file__).resolve().parent.parent


def carpeta_cache() -> Path:
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return Path(base) / "vorlane-tidy"


class Huellas:
    """SHA-256 of files, each read once per run."""

    def __init__(self):
        self._conocidas = {}

    def de(self, ruta: str) -> str:
        if ruta not in self._conocidas:
            try:
                self._conocidas[ruta] = hashlib.sha256(Path(ruta).read_bytes()).hexdigest()
            except OSError:
                self._conocidas[ruta] = "ausente"
        return self._conocidas[ruta]


def dependencias_de_ninja(compilacion: Path) -> dict:
    """Object file (as ninja names it, relative to the build folder) -> headers and sources it read."""
    salida = subprocess.run(["ninja", "-C", str(compilacion), "-t", "deps"], capture_output=True, text=True,
                            check=True).stdout
    dependencias, actual = {}, None
    for linea in salida.splitlines():
        if not linea.strip():
            actual = None
        elif not linea.startswith(" "):
            objeto, _, estado = linea.partition(": #deps")
            # A stale entry describes an older version of the object: treated as unknown.
            actual = None if "STALE" in estado else objeto
            if actual is not None:
                dependencias[actual] = []
        elif actual is not None:
            dependencias[actual].append(linea.strip())
    return dependencias


def argumentos_de(entrada: dict) -> list:
    return entrada["arguments"] if "arguments" in entrada else shlex.split(entrada["command"])


def dependencias_por_preprocesador(entrada: dict) -> list:
    """The headers a file reads, asked of the compiler (for files the build does not make, e.g. bench/)."""
    argumentos, limpios, saltar = argumentos_de(entrada), [], False
    for argumento in argumentos:
        if saltar:
            saltar = False
        elif argumento in ("-o", "-MF", "-MT", "-MQ"):
            saltar = True
        elif argumento not in ("-MD", "-MMD", "-c"):
            limpios.append(argumento)
    with tempfile.NamedTemporaryFile(suffix=".d") as destino:
        subprocess.run(limpios + ["-M", "-MF", destino.name], cwd=entrada["directory"], check=True,
                       stdout=subprocess.DEVNULL)
        texto = Path(destino.name).read_text().replace("\\\n", " ")
    return texto.partition(":")[2].split()


def main() -> int:
    parser = argparse.ArgumentParser(description="clang-tidy over the Linux build, each file once per content")
    parser.add_argument("--todo", action="store_true", help="check every file, whatever the cache says")
    parser.add_argument("--solo", help="only the files whose path in the checkout matches this")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2, help="files checked at once")
    parser.add_argument("compilacion", nargs="?", default=str(RAIZ / "build"))
    opciones = parser.parse_args()

    compilacion = Path(opciones.compilacion).resolve()
    base = json.loads((compilacion / "compile_commands.json").read_text())
    patron = re.compile("^" + re.escape(str(RAIZ)) + "/(src|tests|bench)/")
    # One entry per file, the first the build lists (a file built into several targets, like the fuzz
    # replay driver, is checked once), as run-clang-tidy does.
    entradas = {}
    for entrada in base:
        archivo = os.path.normpath(os.path.join(entrada["directory"], entrada["file"]))
        if opciones.solo and not re.search(opciones.solo, os.path.relpath(archivo, RAIZ)):
            continue
        if patron.match(archivo) and archivo not in entradas:
            entradas[archivo] = entrada

    huellas = Huellas()
    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True, check=True).stdout
    configuraciones = sorted(str(RAIZ / p) for p in subprocess.run(
        ["git", "-C", str(RAIZ), "ls-files", ":(glob)**/.clang-tidy"], capture_output=True, text=True,
        check=True).stdout.split())
    comun = hashlib.sha256(version.encode())
    for configuracion in configuraciones:
        comun.update(os.path.relpath(configuracion, RAIZ).encode() + b"\0" + huellas.de(configuracion).encode())
    ninja = dependencias_de_ninja(compilacion)

    def clave(archivo: str, entrada: dict) -> str:
        objeto = entrada.get("output")
        dependencias = ninja.get(objeto) if objeto else None
        if dependencias is None:
            dependencias = dependencias_por_preprocesador(entrada)
        h = comun.copy()
        # Paths inside the checkout are taken relative to it, so that checkouts share their entries.
        h.update(os.path.relpath(archivo, RAIZ).encode() + b"\0" + huellas.de(archivo).encode())
        h.update(" ".join(argumentos_de(entrada)).replace(str(RAIZ), ".").encode())
        for dependencia in sorted(set(dependencias)):
            ruta = os.path.normpath(os.path.join(compilacion, dependencia))
            h.update(ruta.replace(str(RAIZ), ".").encode() + b"\0" + huellas.de(ruta).encode())
        return h.hexdigest()

    cache = carpeta_cache()
    cache.mkdir(parents=True, exist_ok=True)
    pendientes = []
    for archivo, entrada in sorted(entradas.items()):
        k = clave(archivo, entrada)
        if opciones.todo or not (cache / k).exists():
            pendientes.append((archivo, k))
    print(f"clang-tidy: {len(pendientes)} de {len(entradas)} archivos por revisar"
          + (" (pasada completa)" if opciones.todo else f" (los demás ya pasaron; caché en {cache})"),
          flush=True)

    def revisar(archivo: str, k: str):
        inicio = time.monotonic()
        r = subprocess.run([TIDY, "-p", str(compilacion), "--quiet", archivo], capture_output=True, text=True)
        if r.returncode == 0:
            (cache / k).touch()
        return archivo, r, time.monotonic() - inicio

    fallidos = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opciones.j)) as grupo:
        for archivo, r, segundos in grupo.map(lambda p: revisar(*p), pendientes):
            relativo = os.path.relpath(archivo, RAIZ)
            if r.returncode == 0:
                print(f"  {relativo}: bien ({segundos:.0f} s)", flush=True)
                continue
            fallidos += 1
            print(f"  {relativo}: FALLÓ", flush=True)
            sys.stdout.write(r.stdout)
            # The summary lines ("N warnings generated") are noise; the rest of standard error is not.
            sys.stdout.write("".join(l for l in r.stderr.splitlines(True) if "warnings generated" not in l
                                     and "warning generated" not in l))
    if fallidos:
        print(f"clang-tidy encontró problemas en {fallidos} archivos (arriba)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
