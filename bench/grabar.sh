#!/usr/bin/env bash
# Raw write benchmark, in one run: the same 1 GiB image written onto a loop device (over a file in a
# temporary folder) by the helper in mode copia and by `dd bs=4M oflag=direct conv=fsync`.
#
# The helper's time includes a fixed cost that the job imposes whatever the image (erase, the
# 2-second wait before opening the disk, rescan); it is measured with an empty image and taken off
# before the ratio helper / dd is computed (below 1: the helper is faster). Every figure is the best
# of the runs, which alternate between the tools so that both find the image in the page cache.
# `dd oflag=sync` is timed too: it is the O_SYNC form of write-through, against which the helper's
# O_DIRECT form is compared.
#
# Usage, as root:  bash bench/grabar.sh [build folder] [runs]     (defaults: build, 3)
set -euo pipefail
export LC_ALL=C
raiz=$(cd "$(dirname "$0")/.." && pwd)
compilacion=$(realpath -m "${1:-$raiz/build}")
vueltas=${2:-3}
tamano=$((1 << 30))

if [[ $(id -u) -ne 0 ]]; then
  echo "Hace falta root: la prueba crea un dispositivo de bucle." >&2
  exit 1
fi

cmake -S "$raiz" -B "$compilacion" -G Ninja >/dev/null
cmake --build "$compilacion" --target vorlane-usb >/dev/null
programa="$compilacion/vorlane-usb"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-grabar-XXXXXX")
bucle=""
limpiar() {
  if [[ -n $bucle ]]; then losetup --detach "$bucle" || true; fi
  rm -rf "$tmp"
}
trap limpiar EXIT

echo "Preparando una imagen de 1 GiB y un pendrive de bucle del mismo tamaño…"
head -c "$tamano" /dev/urandom >"$tmp/imagen.img"
: >"$tmp/vacia.img"
truncate -s "$tamano" "$tmp/pendrive.img"
bucle=$(losetup --find --show "$tmp/pendrive.img")
nombre=$(basename "$bucle")

# The helper checks the disk against lsblk: a stand-in lists the loop device as a USB pendrive.
mkdir "$tmp/sustitutos"
cat >"$tmp/sustitutos/lsblk" <<FIN
#!/bin/sh
echo '{"blockdevices":[{"name":"$nombre","type":"disk","tran":"usb","rm":true,"size":$tamano,"model":"Banco","mountpoints":[null]}]}'
FIN
chmod +x "$tmp/sustitutos/lsblk"

ahora() { date +%s.%N; }
resta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }

# Runs the helper on an image; prints "seconds peak-RSS-KiB".
ayudante() {
  : >"$tmp/progreso.jsonl"
  local inicio fin
  inicio=$(ahora)
  PATH="$tmp/sustitutos:$PATH" /usr/bin/time -f '%M' -o "$tmp/rss" \
    "$programa" --ayudante --modo copia --origen "$1" --disco "$nombre" --progreso "$tmp/progreso.jsonl"
  fin=$(ahora)
  if ! tail -n 1 "$tmp/progreso.jsonl" | grep -q '"listo"'; then
    echo "El ayudante falló:" >&2
    cat "$tmp/progreso.jsonl" >&2
    exit 1
  fi
  echo "$(resta "$fin" "$inicio") $(tail -n 1 "$tmp/rss")"
}

# Runs dd with the given output flag; prints seconds.
dd_con() {
  local inicio fin
  inicio=$(ahora)
  dd if="$tmp/imagen.img" of="$bucle" bs=4M oflag="$1" conv=fsync status=none
  fin=$(ahora)
  resta "$fin" "$inicio"
}

minimo() { sort -g | head -n 1; }

fijo=()
completo=()
rss=()
directo=()
sincrono=()
for ((i = 1; i <= vueltas; i++)); do
  echo "Vuelta $i de $vueltas…"
  vacia=$(ayudante "$tmp/vacia.img")
  fijo+=("${vacia% *}")
  llena=$(ayudante "$tmp/imagen.img")
  completo+=("${llena% *}")
  rss+=("${llena#* }")
  cmp -s -n "$tamano" "$tmp/imagen.img" "$bucle" || { echo "El pendrive no quedó igual a la imagen" >&2; exit 1; }
  directo+=("$(dd_con direct)")
  sincrono+=("$(dd_con sync)")
  printf '  ayudante vacía %.3f s, ayudante 1 GiB %.3f s, dd direct %.3f s, dd sync %.3f s\n' \
    "${fijo[-1]}" "${completo[-1]}" "${directo[-1]}" "${sincrono[-1]}"
done
# The same program started with nothing to do: what loading it costs in memory, whatever the job.
/usr/bin/time -f '%M' -o "$tmp/rss" "$programa" --ayudante 2>/dev/null || true
rss_base=$(tail -n 1 "$tmp/rss")

t_fijo=$(printf '%s\n' "${fijo[@]}" | minimo)
t_completo=$(printf '%s\n' "${completo[@]}" | minimo)
t_directo=$(printf '%s\n' "${directo[@]}" | minimo)
t_sincrono=$(printf '%s\n' "${sincrono[@]}" | minimo)
rss_max=$(printf '%s\n' "${rss[@]}" | sort -g | tail -n 1)
t_escritura=$(resta "$t_completo" "$t_fijo")

printf '\nMejor de %d vueltas, 1 GiB sobre %s:\n' "$vueltas" "$bucle"
printf '  ayudante, imagen vacía (costo fijo)      %8.3f s\n' "$t_fijo"
printf '  ayudante, imagen de 1 GiB                %8.3f s\n' "$t_completo"
printf '  ayudante, solo la escritura              %8.3f s\n' "$t_escritura"
printf '  dd bs=4M oflag=direct conv=fsync         %8.3f s\n' "$t_directo"
printf '  dd bs=4M oflag=sync conv=fsync           %8.3f s\n' "$t_sincrono"
printf '  razón ayudante / dd direct               %8.3f\n' "$(divide "$t_escritura" "$t_directo")"
printf '  razón dd sync / dd direct                %8.3f\n' "$(divide "$t_sincrono" "$t_directo")"
printf '  memoria máxima del ayudante (RSS)        %8.1f MiB\n' "$(divide "$rss_max" 1024)"
printf '  del programa sin trabajo (solo cargarlo) %8.1f MiB\n' "$(divide "$rss_base" 1024)"
