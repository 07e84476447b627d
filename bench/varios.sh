#!/usr/bin/env bash
# Several pendrives at once, in one run: the same 1 GiB image written onto three loop devices of 1 GiB
# (over files in /dev/shm) by the helper in one run with three --disco, and by
# `dd bs=4M oflag=direct conv=fsync` onto the same three, one after the other.
#
# What is compared is the write phase: for the helper, from its first `escribiendo` count (scaled up by
# the bytes that count covers) to the last pendrive's `terminando`, which it writes once its last block
# is on the device (bench/comun.sh); for dd, the three runs end to end, each until its final fsync.
# The erase, the 2-second wait before opening, the capacity probe and the read-back are not in it. The
# helper's whole run and its read-back are shown beside it, and so is dd writing the three at once, for
# reference: over tmpfs a loop device's writes are memory copies, so on a machine with few cores even
# that falls short of three times as fast.
#
# Usage, as root:  bash bench/varios.sh [build folder] [runs]     (defaults: build, 1)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
source "$raiz/bench/comun.sh"
exigir_root
compilacion=$(realpath -m "${1:-$raiz/build}")
vueltas=${2:-1}
tamano=$((1 << 30))

compilar "$compilacion" vorlane-usb
programa="$compilacion/vorlane-usb"
TMPDIR=/dev/shm preparar_temporal varios

# Three devices of our own, detached on exit before the folder under them is removed.
bucles=() discos=()
soltar_bucles() {
  local b
  for b in "${bucles[@]}"; do losetup --detach "$b" || true; done
  limpiar
}
trap soltar_bucles EXIT

echo "Preparando una imagen de 1 GiB y tres pendrives de bucle del mismo tamaño en /dev/shm…"
head -c "$tamano" /dev/urandom >"$tmp/imagen.img"
lista=""
for i in 1 2 3; do
  # Allocated now, so that neither side pays for tmpfs taking its pages on the first write.
  fallocate -l "$tamano" "$tmp/pendrive$i.img"
  bucles+=("$(losetup --find --show "$tmp/pendrive$i.img")")
  discos+=("$(basename "${bucles[-1]}")")
  lista+="${lista:+,}{\"name\":\"${discos[-1]}\",\"type\":\"disk\",\"tran\":\"usb\",\"rm\":true,\"size\":$tamano,\"model\":\"Banco\",\"mountpoints\":[null]}"
done
printf '#!/bin/sh\necho '"'"'{"blockdevices":[%s]}'"'"'\n' "$lista" >"$tmp/sustitutos/lsblk"
chmod +x "$tmp/sustitutos/lsblk"

dd_uno_tras_otro() {
  local inicio fin b
  inicio=$(ahora)
  for b in "${bucles[@]}"; do
    dd if="$tmp/imagen.img" of="$b" bs=4M oflag=direct conv=fsync status=none
  done
  fin=$(ahora)
  resta "$fin" "$inicio"
}

dd_a_la_vez() {
  local inicio fin b
  inicio=$(ahora)
  for b in "${bucles[@]}"; do
    dd if="$tmp/imagen.img" of="$b" bs=4M oflag=direct conv=fsync status=none &
  done
  wait
  fin=$(ahora)
  resta "$fin" "$inicio"
}

completo=() escritura=() lectura=() sucesivos=() paralelos=()
for ((i = 1; i <= vueltas; i++)); do
  echo "Vuelta $i de $vueltas…"
  read -r t e v _ < <(ayudante_por_fases "$tmp/imagen.img")
  completo+=("$t") escritura+=("$e") lectura+=("$v")
  for b in "${bucles[@]}"; do
    cmp -s -n "$tamano" "$tmp/imagen.img" "$b" || { echo "$b no quedó igual a la imagen" >&2; exit 1; }
  done
  sucesivos+=("$(dd_uno_tras_otro)")
  paralelos+=("$(dd_a_la_vez)")
  printf '  ayudante: todo %.3f s (escritura %.3f s, verificación %.3f s); dd uno tras otro %.3f s, a la vez %.3f s\n' \
    "${completo[-1]}" "${escritura[-1]}" "${lectura[-1]}" "${sucesivos[-1]}" "${paralelos[-1]}"
done

t_completo=$(printf '%s\n' "${completo[@]}" | minimo)
t_escritura=$(printf '%s\n' "${escritura[@]}" | minimo)
t_lectura=$(printf '%s\n' "${lectura[@]}" | minimo)
t_sucesivos=$(printf '%s\n' "${sucesivos[@]}" | minimo)
t_paralelos=$(printf '%s\n' "${paralelos[@]}" | minimo)

printf '\nMejor de %d vueltas, 1 GiB sobre tres pendrives de bucle en /dev/shm:\n' "$vueltas"
printf '  ayudante, los tres a la vez, fase de escritura       %8.3f s\n' "$t_escritura"
printf '  dd bs=4M oflag=direct conv=fsync, uno tras otro      %8.3f s\n' "$t_sucesivos"
printf '  razón escritura / dd (objetivo <= 0.7)               %8.3f\n' "$(divide "$t_escritura" "$t_sucesivos")"
printf '  referencia: dd, los tres a la vez                    %8.3f s (razón %.3f)\n' "$t_paralelos" \
  "$(divide "$t_paralelos" "$t_sucesivos")"
printf '  ayudante, verificación de los tres a la vez          %8.3f s\n' "$t_lectura"
printf '  ayudante, todo (con borrado, espera y verificación)  %8.3f s\n' "$t_completo"
