#!/usr/bin/env bash
# Installer copy benchmark, in one run, between two folders of the same file system:
#   (a) one 1 GiB install.wim:   copiar_instalador  vs  dd bs=4M conv=fsync (the same read/write/flush)
#   (b) 400 files of 64 KiB:     copiar_instalador  vs  cp -r, then sync
#   (c) (a) with the read-back check: each file's digest taken while copying, every file read back
#       and compared afterwards  vs  dd conv=fsync, then sha256sum of the source and of the copy
# copiar_instalador flushes every file when it ends, so that the progress shown is what the pendrive
# holds; (b) shows what that costs on many small files against a copy flushed once at the end.
# Prints the best of the runs of each and the ratio ours / theirs (below 1: ours is faster).
# Usage:  bash bench/instalador.sh [build folder] [runs]     (defaults: build, 3)
set -euo pipefail
export LC_ALL=C
raiz=$(cd "$(dirname "$0")/.." && pwd)
compilacion=$(realpath -m "${1:-$raiz/build}")
vueltas=${2:-3}

cmake -S "$raiz" -B "$compilacion" -G Ninja -DVORLANE_BANCO_INSTALADOR=ON >/dev/null
cmake --build "$compilacion" --target copiar_instalador_bench >/dev/null
banco="$compilacion/copiar_instalador_bench"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-banco-instalador-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "Preparando los árboles de origen…"
mkdir -p "$tmp/grande/sources" "$tmp/pequenos/sources" "$tmp/pequenos/boot"
head -c $((1 << 30)) /dev/urandom >"$tmp/grande/sources/install.wim"
: >"$tmp/pequenos/sources/boot.wim"
for i in $(seq 1 400); do head -c 65536 /dev/urandom >"$tmp/pequenos/boot/f$i.bin"; done
cat "$tmp"/grande/sources/* "$tmp"/pequenos/boot/* >/dev/null  # into the page cache for both tools

segundos() { # command…: its wall time in seconds, after a sync so that neither pays for the other
  sync
  local inicio fin
  inicio=$(date +%s.%N)
  "$@"
  fin=$(date +%s.%N)
  echo "$fin - $inicio" | bc
}
mejor() { printf '%s\n' "$@" | sort -g | head -1; }
nuestro() { "$banco" "$1" "$tmp/destino" "$tmp/progreso"; }
dd_fsync() { dd if="$tmp/grande/sources/install.wim" of="$tmp/copia" bs=4M conv=fsync status=none; }
cp_sync() { cp -r "$tmp/pequenos" "$tmp/copia-cp"; sync; }
nuestro_verificado() { "$banco" "$1" "$tmp/destino" "$tmp/progreso" --verificar; }
dd_sha256sum() { dd_fsync; sha256sum "$tmp/grande/sources/install.wim" "$tmp/copia" >/dev/null; }
# What the previous run wrote goes before the next one is timed.
limpiar() { rm -rf "$tmp/destino" "$tmp/copia" "$tmp/copia-cp"; mkdir "$tmp/destino"; : >"$tmp/progreso"; }

comparar() { # name, our command…, --, their command…
  local nombre=$1; shift
  local ours=() theirs=() t_n=() t_e=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done; shift
  theirs=("$@")
  for _ in $(seq "$vueltas"); do
    limpiar
    t_n+=("$(segundos "${ours[@]}")")
    limpiar
    t_e+=("$(segundos "${theirs[@]}")")
  done
  local n e
  n=$(mejor "${t_n[@]}"); e=$(mejor "${t_e[@]}")
  printf '%-28s nuestro %6.2f s   referencia %6.2f s   proporción %.2f\n' "$nombre" "$n" "$e" "$(echo "$n / $e" | bc -l)"
}

comparar "(a) 1 GiB, un archivo" nuestro "$tmp/grande" -- dd_fsync
comparar "(b) 400 archivos de 64 KiB" nuestro "$tmp/pequenos" -- cp_sync
comparar "(c) 1 GiB, verificado" nuestro_verificado "$tmp/grande" -- dd_sha256sum
