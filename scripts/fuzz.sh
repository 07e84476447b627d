#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (build-fuzz) and runs each for a while, two at a
# time, starting from its seed corpus and past findings. Fails when any target finds an input that
# breaks its parser; the input is printed in hex and kept, to be copied to tests/fuzz/regresiones/.
# Usage: scripts/fuzz.sh [seconds per target, 30 by default]
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
segundos=${1:-30}
if ! [[ "$segundos" =~ ^[1-9][0-9]*$ ]]; then
  echo "Uso: $0 [segundos por objetivo]" >&2
  exit 2
fi

compilacion="$raiz/build-fuzz"
# Presets "fuzz" of CMakePresets.json (warnings are errors; VORLANE_AVISOS_COMO_ERRORES in the
# environment, when set, overrides that).
(cd "$raiz" && cmake --preset fuzz ${VORLANE_AVISOS_COMO_ERRORES:+"-DVORLANE_AVISOS_COMO_ERRORES=$VORLANE_AVISOS_COMO_ERRORES"} >/dev/null)
(cd "$raiz" && cmake --build --preset fuzz)

# The corpus grows while fuzzing: it is copied out so that the source tree is never written.
trabajo=$(mktemp -d)
hallazgos=$(mktemp -d)
trap 'rm -rf "$trabajo"; rmdir "$hallazgos" 2>/dev/null || true' EXIT

correr() {
  local nombre=$1 programa=$2
  local carpeta="$trabajo/$nombre"
  mkdir -p "$carpeta/corpus" "$hallazgos/$nombre"
  cp "$raiz/tests/fuzz/corpus/$nombre/"* "$carpeta/corpus/"
  if [ -d "$raiz/tests/fuzz/regresiones/$nombre" ]; then
    cp "$raiz/tests/fuzz/regresiones/$nombre/"* "$carpeta/corpus/" 2>/dev/null || true
  fi
  local diccionario=()
  [ -f "$raiz/tests/fuzz/$nombre.dict" ] && diccionario=("-dict=$raiz/tests/fuzz/$nombre.dict")
  local estado=0
  # The outer limit only guards against a fuzzer that stops answering.
  timeout $((segundos + 120)) "$programa" -max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$hallazgos/$nombre/" "${diccionario[@]}" "$carpeta/corpus" \
    >"$carpeta/registro" 2>&1 || estado=$?
  echo "$estado" >"$carpeta/estado"
}

objetivos=()
for programa in "$compilacion"/fuzz/*_fuzz; do
  objetivos+=("$(basename "$programa" _fuzz)")
done
for nombre in "${objetivos[@]}"; do
  while (($(jobs -rp | wc -l) >= 2)); do wait -n || true; done
  correr "$nombre" "$compilacion/fuzz/${nombre}_fuzz" &
done
wait

fallidos=0
for nombre in "${objetivos[@]}"; do
  carpeta="$trabajo/$nombre"
  ejecuciones=$(sed -n 's/^stat::number_of_executed_units: *//p' "$carpeta/registro" | tail -1)
  [ -n "$ejecuciones" ] || ejecuciones=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$carpeta/registro" | tail -1)
  estado=$(cat "$carpeta/estado")
  entradas=("$hallazgos/$nombre"/*)
  if [ "$estado" -eq 0 ] && [ ! -e "${entradas[0]}" ]; then
    echo "$nombre: ${ejecuciones:-?} ejecuciones en $segundos s, sin fallos"
    rmdir "$hallazgos/$nombre"
    continue
  fi
  fallidos=1
  echo "$nombre: FALLO tras ${ejecuciones:-?} ejecuciones (código $estado)"
  grep -E -A25 '^==[0-9]+==|Propiedad incumplida|^SUMMARY|runtime error' "$carpeta/registro" | head -60 || tail -40 "$carpeta/registro"
  for entrada in "${entradas[@]}"; do
    [ -e "$entrada" ] || continue
    echo "Entrada que lo rompe: $entrada (cópiala a tests/fuzz/regresiones/$nombre/)"
    od -An -tx1 -v "$entrada" | head -64
  done
done
if [ "$fallidos" -ne 0 ]; then
  echo "El fuzzing encontró fallos (arriba); las entradas quedan en $hallazgos" >&2
  exit 1
fi
