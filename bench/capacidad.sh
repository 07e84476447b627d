#!/usr/bin/env bash
# Capacity probe benchmark, in one run: the probe that runs before every raw write, over the whole of a
# 16 GiB loop device (a sparse file in a temporary folder), against `dd` doing the same I/O by hand:
# one 4 KiB direct, synchronous write at each of the probe's places, then one direct read of each.
# The probe also reads what lay under each mark first and puts it back afterwards, so it does three
# times dd's I/O; the ratio probe / dd says what that costs. Every figure is the best of the runs.
#
# Usage, as root:  bash bench/capacidad.sh [build folder] [runs]     (defaults: build, 3)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
source "$raiz/bench/comun.sh"
exigir_root
compilacion=$(realpath -m "${1:-$raiz/build}")
vueltas=${2:-3}
tamano=$((16 << 30))
marcas=64

compilar "$compilacion" capacidad_bench -- -DVORLANE_BANCO_CAPACIDAD=ON
programa="$compilacion/capacidad_bench"
preparar_temporal capacidad
crear_bucle "$tamano"

menor() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# The same places as the probe: spread evenly on 4 KiB boundaries, the last one at the end.
lugares=()
ultimo=$((tamano - 4096))
paso=4096
while ((paso * 2 <= ultimo / (marcas - 1))); do paso=$((paso * 2)); done
for ((l = 0; l + 4096 <= ultimo; l += paso)); do lugares+=($((l / 4096))); done
lugares+=($((ultimo / 4096)))

con_dd() {
  head -c 4096 /dev/urandom >"$tmp/marca"
  local inicio fin
  inicio=$(ahora)
  for l in "${lugares[@]}"; do
    dd if="$tmp/marca" of="$bucle" bs=4096 seek="$l" count=1 oflag=direct,sync conv=notrunc status=none
  done
  for l in "${lugares[@]}"; do
    dd if="$bucle" of=/dev/null bs=4096 skip="$l" count=1 iflag=direct status=none
  done
  fin=$(ahora)
  resta "$fin" "$inicio"
}

mejor_sonda="" mejor_dd=""
for ((v = 0; v < vueltas; v++)); do
  mejor_sonda=$(menor "$("$programa" "$bucle")" "$mejor_sonda")
  mejor_dd=$(menor "$(con_dd)" "$mejor_dd")
done
echo "Sonda de capacidad en 16 GiB (${#lugares[@]} marcas): ${mejor_sonda} s"
echo "dd, mismas marcas escritas y leídas:            ${mejor_dd} s"
awk -v a="$mejor_sonda" -v b="$mejor_dd" 'BEGIN { printf "Razón sonda / dd: %.2f\n", a / b }'
