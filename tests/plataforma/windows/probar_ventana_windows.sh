#!/usr/bin/env bash
# The Windows program as built, outside the test programs: its resources, read with mingw's objdump
# (the version resource, the manifest, one icon group of six images, the loader it imports), and its
# window role started under wine on a virtual display of its own, where it takes the missing-runtime
# path (wine has no WebView2 runtime): the error dialog appears and is closed here with xdotool, and the
# process ends with the line on standard error and a non-zero code. While that dialog is open, a second
# start finds the identifier held and ends with code 0. Needs WINEPREFIX set up (as
# scripts/probar_windows.sh does).
# Usage: probar_ventana_windows.sh build-windows/vorlane-usb.exe
set -euo pipefail
exe=$1
fallos=0
falla() {
  echo "FALLO: $*" >&2
  fallos=$((fallos + 1))
}

# ---- Resources ----
volcado=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'DLL Name: WebView2Loader.dll' <<<"$volcado" || falla "no importa WebView2Loader.dll"
grep -q 'Subsystem.*(Windows GUI)' <<<"$volcado" || falla "no es un programa de ventana (subsistema)"
[[ -f "$(dirname "$exe")/WebView2Loader.dll" ]] || falla "WebView2Loader.dll no está junto al programa"
# The resource directory: type 3 (icon) with one entry per image, 14 (icon group) with one, 16
# (version) and 24 (manifest).
recursos=$(python3 - "$exe" <<'PY'
import struct, sys
datos = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", datos, 0x3C)[0]
secciones = struct.unpack_from("<H", datos, pe + 6)[0]
opcional = struct.unpack_from("<H", datos, pe + 20)[0]
tabla = pe + 24 + opcional
for i in range(secciones):
    s = tabla + 40 * i
    if datos[s:s + 8].rstrip(b"\0") == b".rsrc":
        va, crudo = struct.unpack_from("<I", datos, s + 12)[0], struct.unpack_from("<I", datos, s + 20)[0]
        break
else:
    sys.exit("sin .rsrc")
def entradas(desplazamiento):
    nombres, ids = struct.unpack_from("<HH", datos, crudo + desplazamiento + 12)
    for j in range(nombres + ids):
        ident, destino = struct.unpack_from("<II", datos, crudo + desplazamiento + 16 + 8 * j)
        yield ident, destino
def hojas(destino):
    if destino & 0x80000000:
        for _, d in entradas(destino & 0x7FFFFFFF):
            yield from hojas(d)
    else:
        rva, largo = struct.unpack_from("<II", datos, crudo + destino)
        yield datos[crudo + rva - va: crudo + rva - va + largo]
for tipo, destino in entradas(0):
    contenido = list(hojas(destino))
    print(f"tipo {tipo} {len(contenido)}")
    if tipo == 16:
        texto = contenido[0].decode("utf-16-le", "replace")
        fijo = contenido[0].find(struct.pack("<I", 0xFEEF04BD))
        ms, ls = struct.unpack_from("<II", contenido[0], fijo + 8)
        print(f"version {ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
        for clave in ("FileDescription", "ProductName"):
            i = texto.find(clave)
            valor = texto[i + len(clave):].lstrip("\0").split("\0")[0] if i >= 0 else ""
            print(f"{clave} {valor}")
    if tipo == 24:
        print("manifiesto " + contenido[0].decode("utf-8").replace("\n", " "))
    if tipo == 3:
        print("iconos " + " ".join(str(len(c)) for c in contenido))
PY
)
grep -qx 'tipo 3 6' <<<"$recursos" || falla "no hay seis imágenes de icono: $(grep '^tipo 3' <<<"$recursos")"
grep -qx 'tipo 14 1' <<<"$recursos" || falla "no hay un grupo de iconos"
grep -qx 'tipo 16 1' <<<"$recursos" || falla "no hay recurso de versión"
grep -qx 'tipo 24 1' <<<"$recursos" || falla "no hay manifiesto"
grep -qx 'version 1.0.0.0' <<<"$recursos" || falla "la versión no es 1.0.0.0"
grep -qx 'FileDescription Vorlane USB' <<<"$recursos" || falla "la descripción no es Vorlane USB"
grep -qx 'ProductName Vorlane USB' <<<"$recursos" || falla "el producto no es Vorlane USB"
manifiesto=$(grep '^manifiesto ' <<<"$recursos" || true)
for pieza in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'level="asInvoker"' \
    '>PerMonitorV2, PerMonitor<' '>true/pm<' '<activeCodePage' '>UTF-8<'; do
  grep -qF "$pieza" <<<"$manifiesto" || falla "al manifiesto le falta $pieza"
done

# ---- The missing-runtime dialog, on a display of our own ----
pantalla=:$((90 + RANDOM % 100))
Xvfb "$pantalla" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
errores=$(mktemp)
errores_segundo=$(mktemp)
terminar() {
  kill "$xvfb" 2>/dev/null || true
  rm -f "$errores" "$errores_segundo"
}
trap terminar EXIT
for _ in $(seq 50); do
  DISPLAY=$pantalla xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=$pantalla wine "$exe" 2>"$errores" &
programa=$!
dialogo=
# Wine starts its first window slowly on a busy machine: up to three minutes, or until the program ends.
for _ in $(seq 1800); do
  dialogo=$(DISPLAY=$pantalla xdotool search --onlyvisible --name '^Vorlane USB$' 2>/dev/null | head -n1 || true)
  [[ -n "$dialogo" ]] && break
  kill -0 "$programa" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$dialogo" ]]; then
  falla "no apareció el diálogo de error"
  kill "$programa" 2>/dev/null || true
else
  # Single instance: the first process took the identifier before it found the runtime missing, so a
  # second start while its dialog is open hands over and ends at once with code 0.
  segundo=0
  DISPLAY=$pantalla timeout 120 wine "$exe" 2>>"$errores_segundo" || segundo=$?
  [[ $segundo -eq 0 ]] || falla "un segundo arranque terminó con código $segundo en lugar de 0"
  ! grep -q 'no se pudo abrir' "$errores_segundo" || falla "el segundo arranque no cedió a la primera ventana"
  # No window manager on this display: the focus is given directly, then the box's default button (OK)
  # is pressed with Return.
  for tecla in Return Return space Escape; do
    DISPLAY=$pantalla xdotool windowfocus --sync "$dialogo" key "$tecla" 2>/dev/null || true
    for _ in $(seq 30); do
      kill -0 "$programa" 2>/dev/null || break 2
      sleep 0.1
    done
  done
fi
codigo=0
wait "$programa" || codigo=$?
[[ $codigo -ne 0 ]] || falla "la ventana sin runtime terminó con código 0"
grep -q '^no se pudo abrir Vorlane USB: falta el componente WebView2 Runtime' "$errores" ||
  falla "falta la línea en errores: $(cat "$errores")"

if ((fallos)); then
  exit 1
fi
echo "ventana de Windows: recursos, cargador y diálogo sin runtime correctos"
