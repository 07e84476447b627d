#!/usr/bin/env bash
# Configures and builds into build/ (presets "normal" of CMakePresets.json, which treat compiler
# warnings as errors). Extra CMake settings may be passed as arguments; VORLANE_AVISOS_COMO_ERRORES in
# the environment, when set, overrides the preset's ON.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
cmake --preset normal ${VORLANE_AVISOS_COMO_ERRORES:+"-DVORLANE_AVISOS_COMO_ERRORES=$VORLANE_AVISOS_COMO_ERRORES"} "$@" >/dev/null
cmake --build --preset normal
