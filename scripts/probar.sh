#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Needs root: the end-to-end tests write loop
# devices that they create over files in a temporary folder (and detach afterwards).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
# Every build made here (through the presets of CMakePresets.json) treats compiler warnings as errors.
export VORLANE_AVISOS_COMO_ERRORES=ON
"$raiz/scripts/dependencias.sh" --pruebas
"$raiz/scripts/compilar.sh"

echo "== Formato del código (clang-format)"
(cd "$raiz" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)

echo "== Análisis estático (clang-tidy)"
# Every C++ source built on Linux, with the checks of .clang-tidy (tests/.clang-tidy for the tests); any
# finding fails the run. The benchmark drivers are turned on here (not built) so that the compile database
# lists them too; generated sources in build/ are left out.
(cd "$raiz" && cmake --preset normal -DVORLANE_AVISOS_COMO_ERRORES=ON -DVORLANE_BANCO_DESCARGA=ON \
  -DVORLANE_BANCO_INSTALADOR=ON >/dev/null)
run-clang-tidy-19 -p "$raiz/build" -j2 -quiet "^$raiz/(src|tests|bench)/"

echo "== Pruebas de C++ (CTest)"
ctest --test-dir "$raiz/build" --output-on-failure -j2

# Runs the C++ tests of one sanitizer build (its folder, then its preset).
# Reports also go to files, so that a finding in a process a test starts (whose failure the test might
# not look at) still fails the run. Address randomisation is off for the run: ThreadSanitizer's
# memory layout does not fit every kernel's randomised one.
probar_con_sanitizador() {
  local carpeta="$raiz/$1" preset="$2" informes estado=0
  (cd "$raiz" && cmake --preset "$preset" -DVORLANE_AVISOS_COMO_ERRORES=ON >/dev/null)
  cmake --build "$carpeta"
  informes=$(mktemp -d)
  ASAN_OPTIONS="detect_leaks=1:log_path=$informes/asan" \
    LSAN_OPTIONS="suppressions=$raiz/tests/sanitizadores/fugas.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$informes/ubsan" \
    TSAN_OPTIONS="second_deadlock_stack=1:log_path=$informes/tsan" \
    setarch "$(uname -m)" --addr-no-randomize \
    ctest --test-dir "$carpeta" --output-on-failure -j2 || estado=$?
  if compgen -G "$informes/*" >/dev/null; then
    cat "$informes"/*
    estado=1
  fi
  rm -rf "$informes"
  if [ "$estado" -ne 0 ]; then
    echo "Los sanitizadores encontraron fallos (informes arriba)" >&2
    exit 1
  fi
}

echo "== Pruebas de C++ con AddressSanitizer y UndefinedBehaviorSanitizer"
probar_con_sanitizador build-san sanitizadores

echo "== Pruebas de C++ con ThreadSanitizer"
probar_con_sanitizador build-tsan sanitizador-hilos

echo "== Fuzzing (libFuzzer, 30 s por objetivo)"
# Each parser of outside text under coverage-guided fuzzing, in a clang build of its own.
bash "$raiz/scripts/fuzz.sh" 30

echo "== Pruebas de la página (Chromium sin pantalla)"
if ! command -v npm >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi
(cd "$raiz/tests/pagina" && npm ci --no-audit --no-fund && node --test)

echo "== Ventana real (Xvfb)"
bash "$raiz/tests/ventana/probar_ventana.sh" "$raiz/build/vorlane-usb"

echo "== Ventana de punta a punta (WebKitWebDriver)"
# A separate build that lets WebDriver drive the window; the test serves its site on 127.0.0.1:47443.
(cd "$raiz" && cmake --preset automatizacion -DVORLANE_AVISOS_COMO_ERRORES=ON >/dev/null)
cmake --build "$raiz/build-automatizacion" --target vorlane-usb
python3 "$raiz/tests/ventana/probar_automatizacion.py" "$raiz/build-automatizacion/vorlane-usb" --sitio 127.0.0.1:47443

echo "== Paquete Debian (cpack, instalado, validado, abierto y quitado)"
bash "$raiz/scripts/probar_paquete.sh" "$raiz/build"

echo "== Compilación para Windows y sus pruebas (mingw-w64, wine)"
bash "$raiz/scripts/probar_windows.sh"
