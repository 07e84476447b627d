#!/usr/bin/env bash
# Installs what is missing, builds and starts Vorlane USB.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/scripts/dependencias.sh"
"$raiz/scripts/compilar.sh"
exec "$raiz/build/vorlane-usb" "$@"
