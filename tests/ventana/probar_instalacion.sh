#!/usr/bin/env bash
# `cmake --install` puts the program, its menu entry, its icons, its polkit action and its AppStream
# metadata where the desktop finds them.
# Usage: probar_instalacion.sh BUILD_DIR APPLICATION_ID POLKIT_ACTION_ID
set -euo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
compilacion=$1
id=$2
accion=$3
prefijo=$(mktemp -d)
trap 'rm -rf "$prefijo"' EXIT
cmake --install "$compilacion" --prefix "$prefijo" >/dev/null

fallos=0
mal() { echo "FALLO: $*"; fallos=$((fallos + 1)); }

[[ -x "$prefijo/bin/vorlane-usb" ]] || mal "falta bin/vorlane-usb"
[[ -f "$prefijo/lib/vorlane-usb/vorlane-usb-ventana.so" ]] || mal "falta lib/vorlane-usb/vorlane-usb-ventana.so"
# The installed program finds its window module: without a screen it gets as far as the toolkit.
salida=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefijo/bin/vorlane-usb" 2>&1 || true)
[[ "$salida" == "no se pudo abrir Vorlane USB: no hay pantalla"* ]] || mal "el programa instalado no abre su ventana: $salida"
entrada="$prefijo/share/applications/$id.desktop"
if [[ -f "$entrada" ]]; then
  for linea in "[Desktop Entry]" "Type=Application" "Name=Vorlane USB" "Exec=vorlane-usb" "Icon=$id" \
    "Terminal=false"; do
    grep -qxF "$linea" "$entrada" || mal "a $entrada le falta «$linea»"
  done
  grep -q "@" "$entrada" && mal "quedó un marcador sin reemplazar en $entrada"
else
  mal "falta share/applications/$id.desktop"
fi
for lado in 16 32 48 64 128 256; do
  icono="$prefijo/share/icons/hicolor/${lado}x${lado}/apps/$id.png"
  if [[ ! -f "$icono" ]]; then
    mal "falta el icono de $lado px"
    continue
  fi
  # Width and height from the PNG header must match the folder the icon is installed in.
  medida=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$icono")
  [[ "$medida" == "$lado $lado" ]] || mal "el icono de ${lado}x${lado} mide $medida"
done
python3 "$aqui/revisar_instalacion.py" "$prefijo" "$id" "$accion" || fallos=$((fallos + 1))
# The polkit policy is written at install time with the prefix it names: a prefix holding characters
# that mean something in XML still gives a well-formed policy naming that path.
raro="$prefijo/otro <prefijo> & más"
cmake --install "$compilacion" --prefix "$raro" >/dev/null
python3 "$aqui/revisar_instalacion.py" "$raro" "$id" "$accion" || fallos=$((fallos + 1))
((fallos == 0)) || exit 1
echo "instalación completa en $prefijo"
