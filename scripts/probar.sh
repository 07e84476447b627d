#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Needs root: the end-to-end tests write loop
# devices that they create over files in a temporary folder (and detach afterwards).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/scripts/dependencias.sh" --pruebas
"$raiz/scripts/compilar.sh"

echo "== Formato del código (clang-format)"
(cd "$raiz" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)

echo "== Pruebas de C++ (CTest)"
ctest --test-dir "$raiz/build" --output-on-failure -j2

echo "== Pruebas de C++ con AddressSanitizer y UndefinedBehaviorSanitizer"
# The same tests over a build where every library, the program they start as helper and the tests
# carry both sanitizers. Reports go to files as well, so that a finding in a process a test starts
# (whose failure the test might not look at) still fails the run.
cmake -S "$raiz" -B "$raiz/build-san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLANE_SANITIZADORES=ON >/dev/null
cmake --build "$raiz/build-san"
informes_san=$(mktemp -d)
estado_san=0
ASAN_OPTIONS="detect_leaks=1:log_path=$informes_san/asan" \
  LSAN_OPTIONS="suppressions=$raiz/tests/sanitizadores/fugas.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$informes_san/ubsan" \
  ctest --test-dir "$raiz/build-san" --output-on-failure -j2 || estado_san=$?
if compgen -G "$informes_san/*" >/dev/null; then
  cat "$informes_san"/*
  estado_san=1
fi
rm -rf "$informes_san"
if [ "$estado_san" -ne 0 ]; then
  echo "Los sanitizadores encontraron fallos (informes arriba)" >&2
  exit 1
fi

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
cmake -S "$raiz" -B "$raiz/build-automatizacion" -G Ninja -DVORLANE_AUTOMATIZACION=ON -DVORLANE_PRUEBAS=OFF \
  -DVORLANE_SITIO=127.0.0.1:47443 >/dev/null
cmake --build "$raiz/build-automatizacion" --target vorlane-usb
python3 "$raiz/tests/ventana/probar_automatizacion.py" "$raiz/build-automatizacion/vorlane-usb" --sitio 127.0.0.1:47443

echo "== Compilación para Windows y sus pruebas (mingw-w64, wine)"
bash "$raiz/scripts/probar_windows.sh"
