#!/usr/bin/env bash
# Configures (preset "normal" of CMakePresets.json) and builds into build/. Extra CMake settings may be
# passed as arguments. VORLANE_AVISOS_COMO_ERRORES=ON in the environment makes compiler warnings errors
# (the test command sets it).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
(cd "$raiz" && cmake --preset normal "-DVORLANE_AVISOS_COMO_ERRORES=${VORLANE_AVISOS_COMO_ERRORES:-OFF}" "$@" >/dev/null)
cmake --build "$raiz/build"
