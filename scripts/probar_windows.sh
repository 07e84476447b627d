#!/usr/bin/env bash
# The Windows build: cross-compiles the program (window included, against the WebView2 SDK) and its
# tests for 64-bit Windows with mingw-w64 into build-windows/, and runs the tests under wine, headless,
# with a wine prefix of its own in a temporary folder (removed afterwards); then checks the built
# program's resources and its window role's missing-runtime dialog on a virtual display of its own
# (tests/plataforma/windows/probar_ventana_windows.sh). The packages and the SDK come from
# scripts/dependencias.sh --pruebas.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
compilacion="$raiz/build-windows"

# Preset "windows" of CMakePresets.json; warnings are errors when the environment says so (the test
# command).
(cd "$raiz" && cmake --preset windows "-DVORLANE_AVISOS_COMO_ERRORES=${VORLANE_AVISOS_COMO_ERRORES:-OFF}" >/dev/null)
cmake --build "$compilacion"

prefijo=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-wine-XXXXXX")
terminar() {
  WINEPREFIX="$prefijo" wineserver -k 2>/dev/null || true
  rm -rf "$prefijo"
}
trap terminar EXIT
export WINEPREFIX="$prefijo" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: the tests are console programs, and nothing may be fetched from outside.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# One wine server for the whole run, instead of one started and stopped per test program.
wineserver -p
wineboot --init >/dev/null 2>&1 || true
ctest --test-dir "$compilacion" --output-on-failure
bash "$raiz/tests/plataforma/windows/probar_ventana_windows.sh" "$compilacion/vorlane-usb.exe"
