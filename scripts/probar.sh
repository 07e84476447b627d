#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Needs root: the end-to-end tests write loop
# devices that they create over files in a temporary folder (and detach afterwards).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
# Every build made here goes through the presets of CMakePresets.json, which treat compiler warnings as
# errors (the Windows one aside, scripts/probar_windows.sh).
export VORLANE_AVISOS_COMO_ERRORES=ON
# Builds go through ccache: the WebDriver build shares most of its objects with the first one, and a run
# after a small change recompiles only what changed. Paths are taken relative to the checkout, so that
# builds in different folders hit the same entries.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$raiz" CCACHE_NOHASHDIR=true

# Each step's header says how long the run has taken so far.
paso() { printf '== %s  [%d:%02d]\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

# Test runs spend much of their time waiting on loop devices and the helpers they start, so each runs in
# the background beside the next CPU-bound step. Its output is kept aside and shown when it is awaited;
# a failure fails the run then. If the run stops early, what is in the background still ends cleanly
# (the tests detach their loop devices) before the script does.
declare -A fondo_pid fondo_registro
en_fondo() {
  local nombre=$1
  shift
  fondo_registro[$nombre]=$(mktemp)
  ("$@") >"${fondo_registro[$nombre]}" 2>&1 &
  fondo_pid[$nombre]=$!
}
esperar() {
  local nombre=$1 estado=0
  wait "${fondo_pid[$nombre]}" || estado=$?
  paso "$nombre (en segundo plano): terminó"
  cat "${fondo_registro[$nombre]}"
  rm -f "${fondo_registro[$nombre]}"
  unset "fondo_pid[$nombre]"
  if [ "$estado" -ne 0 ]; then
    echo "Falló: $nombre" >&2
    exit 1
  fi
}
trap 'wait' EXIT

paso "Dependencias"
"$raiz/scripts/dependencias.sh" --pruebas
# The page tests' packages come from the network while the program builds.
if ! command -v npm >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi
en_fondo "Paquetes de las pruebas de la página (npm ci)" bash -c 'cd "$1" && npm ci --no-audit --no-fund' _ \
  "$raiz/tests/pagina"

paso "Compilación"
"$raiz/scripts/compilar.sh"

paso "Formato del código (clang-format)"
(cd "$raiz" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror)

# The benchmark drivers are turned on here (not built) so that the compile database lists them too; this
# configure comes first so that the tests below run against a build that no longer changes.
(cd "$raiz" && cmake --preset normal -DVORLANE_BANCO_DESCARGA=ON \
  -DVORLANE_BANCO_INSTALADOR=ON -DVORLANE_BANCO_CAPACIDAD=ON >/dev/null)

paso "Pruebas de C++ (CTest), en segundo plano"
en_fondo "Pruebas de C++ (CTest)" bash -c 'cd "$1" && ctest --preset normal' _ "$raiz"

paso "Análisis estático (clang-tidy)"
# Every C++ source built on Linux, with the checks of .clang-tidy (tests/.clang-tidy for the tests); any
# finding fails the run. Generated sources in build/ are left out. A file is checked again only when it,
# a header it includes, its compile command, the checks or clang-tidy changed since it last passed on
# this machine (~/.cache/vorlane-tidy); `scripts/analisis_estatico.py --todo` is the full pass.
/usr/bin/python3 "$raiz/scripts/analisis_estatico.py" -j2 "$raiz/build"
esperar "Pruebas de C++ (CTest)"
# The benchmark drivers off again: the package step below builds everything the folder lists.
(cd "$raiz" && cmake --preset normal -DVORLANE_BANCO_DESCARGA=OFF \
  -DVORLANE_BANCO_INSTALADOR=OFF -DVORLANE_BANCO_CAPACIDAD=OFF >/dev/null)

# Builds one sanitizer build and runs its C++ tests, through the presets of the name given (the build
# and test presets of "sanitizador-hilos" take only the tests labelled "hilos").
# Reports also go to files, so that a finding in a process a test starts (whose failure the test might
# not look at) still fails the run. Address randomisation is off for the run: ThreadSanitizer's
# memory layout does not fit every kernel's randomised one.
compilar_con_sanitizador() {
  (cd "$raiz" && cmake --preset "$1" >/dev/null && cmake --build --preset "$1")
}
probar_con_sanitizador() {
  local informes estado=0
  informes=$(mktemp -d)
  ASAN_OPTIONS="detect_leaks=1:log_path=$informes/asan" \
    LSAN_OPTIONS="suppressions=$raiz/tests/sanitizadores/fugas.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$informes/ubsan" \
    TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$raiz/tests/sanitizadores/hilos.supp:log_path=$informes/tsan" \
    setarch "$(uname -m)" --addr-no-randomize \
    bash -c 'cd "$1" && ctest --preset "$2"' _ "$raiz" "$1" || estado=$?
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

paso "Compilación con AddressSanitizer y UndefinedBehaviorSanitizer"
compilar_con_sanitizador sanitizadores
paso "Pruebas de C++ con AddressSanitizer y UndefinedBehaviorSanitizer, en segundo plano"
en_fondo "Pruebas con AddressSanitizer y UndefinedBehaviorSanitizer" probar_con_sanitizador sanitizadores

# ThreadSanitizer looks at the tests labelled "hilos" (tests/CMakeLists.txt): the code that runs on
# several threads and the end-to-end runs through it. Only their programs are built.
paso "Compilación con ThreadSanitizer (pruebas con hilos)"
compilar_con_sanitizador sanitizador-hilos
esperar "Pruebas con AddressSanitizer y UndefinedBehaviorSanitizer"
paso "Pruebas de C++ con hilos con ThreadSanitizer, en segundo plano"
en_fondo "Pruebas con ThreadSanitizer" probar_con_sanitizador sanitizador-hilos

# Each parser of outside text under coverage-guided fuzzing, in a clang build of its own; every build
# also replays each target's seeds and past findings (CTest tests fuzz_<name>).
segundos_fuzz=${VORLANE_SEGUNDOS_FUZZ:-10}
paso "Fuzzing (libFuzzer, $segundos_fuzz s por objetivo)"
bash "$raiz/scripts/fuzz.sh" "$segundos_fuzz"
esperar "Pruebas con ThreadSanitizer"

paso "Pruebas de la página (Chromium sin pantalla)"
esperar "Paquetes de las pruebas de la página (npm ci)"
(cd "$raiz/tests/pagina" && node --test)

# The real window mostly waits on its virtual screen: it runs beside the WebDriver build.
paso "Ventana real (Xvfb), en segundo plano"
en_fondo "Ventana real (Xvfb)" bash "$raiz/tests/ventana/probar_ventana.sh" "$raiz/build/vorlane-usb"

paso "Ventana de punta a punta (WebKitWebDriver)"
# A separate build that lets WebDriver drive the window; the test serves its site on 127.0.0.1:47443.
(cd "$raiz" && cmake --preset automatizacion >/dev/null && cmake --build --preset automatizacion)
esperar "Ventana real (Xvfb)"
python3 "$raiz/tests/ventana/probar_automatizacion.py" "$raiz/build-automatizacion/vorlane-usb" --sitio 127.0.0.1:47443

paso "Paquete Debian (cpack, instalado, validado, abierto y quitado)"
bash "$raiz/scripts/probar_paquete.sh" "$raiz/build"

paso "Compilación para Windows y sus pruebas (mingw-w64, wine)"
bash "$raiz/scripts/probar_windows.sh"
paso "Todo en orden"
