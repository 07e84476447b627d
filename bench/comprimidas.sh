#!/usr/bin/env bash
# Compressed image benchmark, in one run: the same image, compressed as a multi-block .xz and as a
# .zst, written onto a loop device (over a file in a temporary folder) by the helper in mode copia,
# decoding on the fly, and by the standard pipes `xz -dc -T2 | dd oflag=direct bs=4M` and
# `zstd -dc | dd oflag=direct bs=4M`.
#
# As in grabar.sh, the helper's fixed cost (erase, the 2-second wait before opening the disk, rescan)
# is measured with an empty image and taken off before the ratio helper / pipe (below 1: the helper is
# faster). Every figure is the best of the runs, which alternate between the tools.
#
# Usage, as root:  bash bench/comprimidas.sh [build folder] [runs] [MiB]     (defaults: build, 2, 1024)
set -euo pipefail
export LC_ALL=C
raiz=$(cd "$(dirname "$0")/.." && pwd)
compilacion=$(realpath -m "${1:-$raiz/build}")
vueltas=${2:-2}
mib=${3:-1024}
tamano=$((mib << 20))

if [[ $(id -u) -ne 0 ]]; then
  echo "Hace falta root: la prueba crea un dispositivo de bucle." >&2
  exit 1
fi

cmake -S "$raiz" -B "$compilacion" -G Ninja >/dev/null
cmake --build "$compilacion" --target vorlane-usb >/dev/null
programa="$compilacion/vorlane-usb"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-comprimidas-XXXXXX")
bucle=""
limpiar() {
  if [[ -n $bucle ]]; then losetup --detach "$bucle" || true; fi
  rm -rf "$tmp"
}
trap limpiar EXIT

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
: >"$tmp/vacia.img"
truncate -s "$tamano" "$tmp/pendrive.img"
bucle=$(losetup --find --show "$tmp/pendrive.img")
nombre=$(basename "$bucle")

mkdir "$tmp/sustitutos"
cat >"$tmp/sustitutos/lsblk" <<FIN
#!/bin/sh
echo '{"blockdevices":[{"name":"$nombre","type":"disk","tran":"usb","rm":true,"size":$tamano,"model":"Banco","mountpoints":[null]}]}'
FIN
chmod +x "$tmp/sustitutos/lsblk"

ahora() { date +%s.%N; }
resta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
minimo() { sort -g | head -n 1; }

# Runs the helper on an image; prints seconds.
ayudante() {
  : >"$tmp/progreso.jsonl"
  local inicio fin
  inicio=$(ahora)
  PATH="$tmp/sustitutos:$PATH" \
    "$programa" --ayudante --modo copia --origen "$1" --disco "$nombre" --progreso "$tmp/progreso.jsonl"
  fin=$(ahora)
  if ! tail -n 1 "$tmp/progreso.jsonl" | grep -q '"listo"'; then
    echo "El ayudante falló:" >&2
    cat "$tmp/progreso.jsonl" >&2
    exit 1
  fi
  resta "$fin" "$inicio"
}

# Runs a decoder into dd; prints seconds.
tuberia() {
  local inicio fin
  inicio=$(ahora)
  "$@" | dd of="$bucle" bs=4M iflag=fullblock oflag=direct conv=fsync status=none
  fin=$(ahora)
  resta "$fin" "$inicio"
}

comprobar() { cmp -s -n "$tamano" "$tmp/imagen.img" "$bucle" || { echo "El pendrive no quedó igual a la imagen ($1)" >&2; exit 1; }; }

fijo=() ayudante_xz=() ayudante_zst=() xz_dd=() zstd_dd=()
for ((i = 1; i <= vueltas; i++)); do
  echo "Vuelta $i de $vueltas…"
  fijo+=("$(ayudante "$tmp/vacia.img")")
  ayudante_xz+=("$(ayudante "$tmp/imagen.img.xz")")
  comprobar "ayudante, xz"
  xz_dd+=("$(tuberia xz -dc -T2 "$tmp/imagen.img.xz")")
  comprobar "xz | dd"
  ayudante_zst+=("$(ayudante "$tmp/imagen.img.zst")")
  comprobar "ayudante, zstd"
  zstd_dd+=("$(tuberia zstd -dc "$tmp/imagen.img.zst")")
  comprobar "zstd | dd"
  printf '  vacía %.3f s; xz: ayudante %.3f s, xz|dd %.3f s; zstd: ayudante %.3f s, zstd|dd %.3f s\n' \
    "${fijo[-1]}" "${ayudante_xz[-1]}" "${xz_dd[-1]}" "${ayudante_zst[-1]}" "${zstd_dd[-1]}"
done

t_fijo=$(printf '%s\n' "${fijo[@]}" | minimo)
t_axz=$(resta "$(printf '%s\n' "${ayudante_xz[@]}" | minimo)" "$t_fijo")
t_azst=$(resta "$(printf '%s\n' "${ayudante_zst[@]}" | minimo)" "$t_fijo")
t_xz=$(printf '%s\n' "${xz_dd[@]}" | minimo)
t_zst=$(printf '%s\n' "${zstd_dd[@]}" | minimo)

printf '\nMejor de %d vueltas, %d MiB sobre %s (%d núcleos):\n' "$vueltas" "$mib" "$bucle" "$(nproc)"
printf '  ayudante, costo fijo (imagen vacía)        %8.3f s\n' "$t_fijo"
printf '  ayudante .xz, solo la escritura            %8.3f s\n' "$t_axz"
printf '  xz -dc -T2 | dd oflag=direct bs=4M         %8.3f s\n' "$t_xz"
printf '  razón ayudante / xz|dd                     %8.3f\n' "$(divide "$t_axz" "$t_xz")"
printf '  ayudante .zst, solo la escritura           %8.3f s\n' "$t_azst"
printf '  zstd -dc | dd oflag=direct bs=4M           %8.3f s\n' "$t_zst"
printf '  razón ayudante / zstd|dd                   %8.3f\n' "$(divide "$t_azst" "$t_zst")"
