#!/usr/bin/env bash
# Compressed image benchmark, in one run: the same image, compressed as a multi-block .xz and as a
# .zst, written onto a loop device (over a file in a temporary folder) by the helper in mode copia,
# decoding on the fly, and by the standard pipes `xz -dc -T2 | dd oflag=direct bs=4M` and
# `zstd -dc | dd oflag=direct bs=4M`.
#
# The helper's write phase is timed from its progress records (bench/comun.sh), so its fixed cost
# (erase, the 2-second wait before opening the disk, the capacity probe, rescan) and its read-back stay
# out of the ratio helper / pipe (below 1: the helper is faster). Every figure is the best of the runs,
# which alternate between the tools. The peak RSS of the helper is shown for each format.
#
# Usage, as root:  bash bench/comprimidas.sh [build folder] [runs] [MiB]     (defaults: build, 2, 1024)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
source "$raiz/bench/comun.sh"
exigir_root
compilacion=$(realpath -m "${1:-$raiz/build}")
vueltas=${2:-2}
mib=${3:-1024}
tamano=$((mib << 20))

compilar "$compilacion" vorlane-usb
programa="$compilacion/vorlane-usb"
preparar_temporal comprimidas

# Half random, half zeros in 1 MiB pieces: compressible as a real image is, without being trivial.
echo "Preparando una imagen de $mib MiB, su .xz de varios bloques y su .zst…"
python3 - "$tmp/imagen.img" "$mib" <<'FIN'
import os, sys
with open(sys.argv[1], "wb") as f:
    for i in range(int(sys.argv[2])):
        f.write(os.urandom(1 << 19) + bytes(1 << 19))
FIN
xz -k -T2 --block-size=16MiB -1 "$tmp/imagen.img"
zstd -q -3 "$tmp/imagen.img" -o "$tmp/imagen.img.zst"
crear_bucle "$tamano"

# Runs a decoder into dd; prints seconds.
tuberia() {
  local inicio fin
  inicio=$(ahora)
  "$@" | dd of="$bucle" bs=4M iflag=fullblock oflag=direct conv=fsync status=none
  fin=$(ahora)
  resta "$fin" "$inicio"
}

comprobar() { cmp -s -n "$tamano" "$tmp/imagen.img" "$bucle" || { echo "El pendrive no quedó igual a la imagen ($1)" >&2; exit 1; }; }

ayudante_xz=() ayudante_zst=() xz_dd=() zstd_dd=() rss_xz=() rss_zst=()
for ((i = 1; i <= vueltas; i++)); do
  echo "Vuelta $i de $vueltas…"
  read -r _ e _ m < <(ayudante_por_fases "$tmp/imagen.img.xz")
  ayudante_xz+=("$e") rss_xz+=("$m")
  comprobar "ayudante, xz"
  xz_dd+=("$(tuberia xz -dc -T2 "$tmp/imagen.img.xz")")
  comprobar "xz | dd"
  read -r _ e _ m < <(ayudante_por_fases "$tmp/imagen.img.zst")
  ayudante_zst+=("$e") rss_zst+=("$m")
  comprobar "ayudante, zstd"
  zstd_dd+=("$(tuberia zstd -dc "$tmp/imagen.img.zst")")
  comprobar "zstd | dd"
  printf '  xz: ayudante %.3f s, xz|dd %.3f s; zstd: ayudante %.3f s, zstd|dd %.3f s\n' \
    "${ayudante_xz[-1]}" "${xz_dd[-1]}" "${ayudante_zst[-1]}" "${zstd_dd[-1]}"
done

t_axz=$(printf '%s\n' "${ayudante_xz[@]}" | minimo)
t_azst=$(printf '%s\n' "${ayudante_zst[@]}" | minimo)
t_xz=$(printf '%s\n' "${xz_dd[@]}" | minimo)
t_zst=$(printf '%s\n' "${zstd_dd[@]}" | minimo)
m_xz=$(printf '%s\n' "${rss_xz[@]}" | sort -g | tail -n 1)
m_zst=$(printf '%s\n' "${rss_zst[@]}" | sort -g | tail -n 1)

printf '\nMejor de %d vueltas, %d MiB sobre %s (%d núcleos):\n' "$vueltas" "$mib" "$bucle" "$(nproc)"
printf '  ayudante .xz, fase de escritura            %8.3f s\n' "$t_axz"
printf '  xz -dc -T2 | dd oflag=direct bs=4M         %8.3f s\n' "$t_xz"
printf '  razón ayudante / xz|dd                     %8.3f\n' "$(divide "$t_axz" "$t_xz")"
printf '  ayudante .zst, fase de escritura           %8.3f s\n' "$t_azst"
printf '  zstd -dc | dd oflag=direct bs=4M           %8.3f s\n' "$t_zst"
printf '  razón ayudante / zstd|dd                   %8.3f\n' "$(divide "$t_azst" "$t_zst")"
printf '  memoria máxima del ayudante, .xz / .zst    %8.1f / %.1f MiB\n' \
  "$(divide "$m_xz" 1024)" "$(divide "$m_zst" 1024)"
