#!/usr/bin/env bash
# `cmake --install` puts the program, its menu entry and its icons where the desktop finds them.
# Usage: probar_instalacion.sh BUILD_DIR APPLICATION_ID
set -euo pipefail
compilacion=$1
id=$2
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
((fallos == 0)) || exit 1
echo "instalación completa en $prefijo"
