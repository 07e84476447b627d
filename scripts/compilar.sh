#!/usr/bin/env bash
# Configures and builds into build/ (extra CMake settings may be passed as arguments).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$raiz" -B "$raiz/build" -G Ninja "$@" >/dev/null
cmake --build "$raiz/build"
