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
