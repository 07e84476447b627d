#!/usr/bin/env bash
# The real window on a virtual screen (Xvfb) with its own session bus: the failure line without a
# screen, the title, size and centred position at start, the minimum size, the page painted, and a
# second start that hands over and ends with 0 while the first one stays; without the window module,
# the failure line also in an error dialog.
# Usage: tests/ventana/probar_ventana.sh [path/to/vorlane-usb]
set -euo pipefail

aqui=$(cd "$(dirname "$0")" && pwd)
raiz=$(cd "$aqui/../.." && pwd)
programa=$(realpath "${1:-$raiz/build/vorlane-usb}")

# Everything runs on a session bus of its own, so the single-instance rule meets no other copy.
if [[ -z "${VORLANE_PRUEBA_BUS:-}" ]]; then
  exec env VORLANE_PRUEBA_BUS=1 dbus-run-session -- bash "$0" "$programa"
fi

fallos=0
bien() { echo "  ok: $*"; }
mal() { echo "  FALLO: $*"; fallos=$((fallos + 1)); }

temporal=$(mktemp -d)
pid_xvfb=""
pid_primero=""
limpiar() {
  local pid
  for pid in $pid_primero $pid_xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$temporal"
}
trap limpiar EXIT

# The program writes nothing into the user's folders; a home of its own proves nothing leaks there.
export HOME="$temporal/casa"
export XDG_RUNTIME_DIR="$temporal/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1

# Waits for a condition (a command) to hold, checking every 0.2 s; gives up after a generous limit
# so that a broken window fails the test instead of hanging it.
esperar() {
  local intentos=300
  until "$@" >/dev/null 2>&1; do
    intentos=$((intentos - 1))
    ((intentos > 0)) || return 1
    sleep 0.2
  done
}

echo "== Sin pantalla"
salida=$(env -u DISPLAY -u WAYLAND_DISPLAY "$programa" 2>&1 >/dev/null) && codigo=0 || codigo=$?
if ((codigo != 0)) && [[ "$salida" == "no se pudo abrir Vorlane USB: "* ]] && [[ $(wc -l <<<"$salida") -eq 1 ]]; then
  bien "una línea en la salida de errores y código $codigo: $salida"
else
  mal "se esperaba «no se pudo abrir Vorlane USB: …» y un código distinto de 0; código $codigo, salida: $salida"
fi

echo "== Ventana en Xvfb"
exec 5>"$temporal/pantalla"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$temporal/xvfb.log" 2>&1 &
pid_xvfb=$!
exec 5>&-
esperar test -s "$temporal/pantalla" || { mal "Xvfb no arrancó"; exit 1; }
export DISPLAY=":$(head -1 "$temporal/pantalla")"
unset WAYLAND_DISPLAY
ancho_pantalla=1280
alto_pantalla=1024

echo "== Sin el módulo de la ventana"
# A copy of the program without the module beside it: the failure line goes to standard error and
# into an error dialog titled like the window; closing the dialog ends the program with code 1.
mkdir -p "$temporal/sin-modulo/bin"
cp "$programa" "$temporal/sin-modulo/bin/vorlane-usb"
"$temporal/sin-modulo/bin/vorlane-usb" >/dev/null 2>"$temporal/sin-modulo.log" &
pid_primero=$!
buscar_dialogo() { xdotool search --onlyvisible --pid "$pid_primero" --name '^Vorlane USB$' | head -1 | grep .; }
if esperar buscar_dialogo; then
  bien "apareció el diálogo de error"
  # Without a window manager, synthetic keys reach GTK only through the input focus.
  xdotool windowfocus --sync "$(buscar_dialogo)" 2>/dev/null || true
  xdotool key Return 2>/dev/null || true
else
  mal "no apareció el diálogo de error"
fi
linea=$(head -1 "$temporal/sin-modulo.log")
if [[ "$linea" == "no se pudo abrir Vorlane USB: no se encontró vorlane-usb-ventana.so" ]]; then
  bien "la línea de error: $linea"
else
  mal "línea de error inesperada: $linea"
fi
if esperar bash -c "! kill -0 $pid_primero"; then
  wait "$pid_primero" && codigo=0 || codigo=$?
  ((codigo == 1)) && bien "al cerrar el diálogo terminó con código 1" || mal "terminó con código $codigo"
else
  mal "no terminó al cerrar el diálogo"
  kill "$pid_primero" 2>/dev/null || true
fi
pid_primero=""

"$programa" >"$temporal/primero.log" 2>&1 &
pid_primero=$!

buscar_ventana() { xdotool search --onlyvisible --name '^Vorlane USB$' | head -1 | grep .; }
esperar buscar_ventana || { mal "no apareció la ventana"; cat "$temporal/primero.log"; exit 1; }
ventana=$(buscar_ventana)

geometria() {
  xwininfo -id "$ventana" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}
read -r x y w h < <(geometria)
titulo=$(xdotool getwindowname "$ventana")
[[ "$titulo" == "Vorlane USB" ]] && bien "título «$titulo»" || mal "título «$titulo»"
[[ "$w $h" == "820 640" ]] && bien "tamaño al abrir 820 × 640" || mal "tamaño al abrir $w × $h"
if [[ "$x $y" == "$(((ancho_pantalla - 820) / 2)) $(((alto_pantalla - 640) / 2))" ]]; then
  bien "centrada en ($x, $y)"
else
  mal "no está centrada: ($x, $y)"
fi

# The page is painted when the window shows the page's background colour (light scheme) beside the
# header, and more than a handful of colours (text, cards, logos).
captura() { xwd -silent -id "$ventana" >"$temporal/ventana.xwd"; }
pintada() {
  captura &&
    [[ $(python3 "$aqui/captura.py" pixel "$temporal/ventana.xwd" 6 300) == "#f3f6f8" ]] &&
    (($(python3 "$aqui/captura.py" colores "$temporal/ventana.xwd") > 50))
}
if esperar pintada; then
  bien "la página se pintó"
else
  mal "la página no se pintó"
fi
artefactos="$raiz/tests/artefactos"
mkdir -p "$artefactos"
captura && python3 "$aqui/captura.py" png "$temporal/ventana.xwd" "$artefactos/ventana.png" || true

echo "== Segunda vez"
if timeout 60 "$programa" >"$temporal/segundo.log" 2>&1; then
  bien "la segunda vez terminó con código 0"
else
  mal "la segunda vez terminó con código $?"; cat "$temporal/segundo.log"
fi
if kill -0 "$pid_primero" 2>/dev/null; then bien "la primera sigue abierta"; else mal "la primera se cerró"; fi
cuantas=$(xdotool search --onlyvisible --name '^Vorlane USB$' | wc -l)
((cuantas == 1)) && bien "una sola ventana" || mal "$cuantas ventanas"

echo "== Tamaño mínimo"
tamano_es() { read -r _ _ w h < <(geometria) && [[ "$w $h" == "$1 $2" ]]; }
xdotool windowsize "$ventana" 1000 800
esperar tamano_es 1000 800 && bien "se agranda a 1000 × 800" || mal "no se agrandó: $(geometria)"
xdotool windowsize "$ventana" 300 200
if esperar tamano_es 640 560; then
  bien "al achicarla a 300 × 200 se queda en 640 × 560"
else
  mal "achicada a 300 × 200 quedó en $(geometria | cut -d' ' -f3,4)"
fi
xdotool windowsize "$ventana" 700 600
esperar tamano_es 700 600 && bien "se achica hasta 700 × 600" || mal "no se achicó: $(geometria)"

if kill -0 "$pid_primero" 2>/dev/null; then
  bien "sigue abierta tras los cambios de tamaño"
else
  mal "se cerró durante la prueba"; cat "$temporal/primero.log"
fi

echo
if ((fallos)); then
  echo "Ventana: $fallos fallos"
  exit 1
fi
echo "Ventana: todo bien"
