#!/usr/bin/env bash
# Raw write benchmark, in one run: the same 1 GiB image written onto a loop device (over a file in a
# temporary folder) by the helper in mode copia and by `dd bs=4M oflag=direct conv=fsync`, and read
# back by the helper's verification pass, by `dd iflag=direct bs=4M of=/dev/null` (the bare read of the
# device, which the read-back is held to: target 1.05) and by `dd iflag=direct bs=4M | openssl dgst
# -sha256`.
#
# The helper's phases are timed from its progress records (bench/comun.sh): the write phase against
# dd's write, the read-back against dd piped into openssl. Its whole run is also shown with the fixed
# cost of a job (erase, the 2-second wait before opening the disk, the capacity probe, rescan) taken
# off; that cost is measured with a one-sector image holding only an MBR signature. Every figure is the
# best of the runs, which alternate between the tools so that both find the image in the page cache.
# `dd oflag=direct,sync` is timed too: the helper opens the disk with O_SYNC as well (every write
# reaches the device before it returns, so the progress shown is what the pendrive holds), and that
# is what its write phase can be held to. The peak RSS of the helper on the 1 GiB image is shown too.
#
# Usage, as root:  bash bench/grabar.sh [build folder] [runs]     (defaults: build, 3)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
source "$raiz/bench/comun.sh"
exigir_root
compilacion=$(realpath -m "${1:-$raiz/build}")
vueltas=${2:-3}
tamano=$((1 << 30))

compilar "$compilacion" vorlane-usb
programa="$compilacion/vorlane-usb"
preparar_temporal grabar

echo "Preparando una imagen de 1 GiB y un pendrive de bucle del mismo tamaño…"
head -c "$tamano" /dev/urandom >"$tmp/imagen.img"
# The smallest image the helper takes: one sector with the MBR signature.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(510) + b"\x55\xaa")' >"$tmp/sector.img"
crear_bucle "$tamano"

dd_escribir() {
  local inicio fin
  inicio=$(ahora)
  dd if="$tmp/imagen.img" of="$bucle" bs=4M oflag="$1" conv=fsync status=none
  fin=$(ahora)
  resta "$fin" "$inicio"
}
dd_leer_solo() {
  local inicio fin
  inicio=$(ahora)
  dd if="$bucle" of=/dev/null bs=4M iflag=direct status=none
  fin=$(ahora)
  resta "$fin" "$inicio"
}
dd_leer() {
  local inicio fin
  inicio=$(ahora)
  dd if="$bucle" bs=4M iflag=direct status=none | openssl dgst -sha256 >/dev/null
  fin=$(ahora)
  resta "$fin" "$inicio"
}

fijo=() completo=() escritura=() lectura=() rss=() directo=() sincrono=() leido=() solo=()
for ((i = 1; i <= vueltas; i++)); do
  echo "Vuelta $i de $vueltas…"
  read -r t _ _ _ < <(ayudante_por_fases "$tmp/sector.img")
  fijo+=("$t")
  read -r t e v m < <(ayudante_por_fases "$tmp/imagen.img")
  completo+=("$t") escritura+=("$e") lectura+=("$v") rss+=("$m")
  cmp -s -n "$tamano" "$tmp/imagen.img" "$bucle" || { echo "El pendrive no quedó igual a la imagen" >&2; exit 1; }
  directo+=("$(dd_escribir direct)")
  sincrono+=("$(dd_escribir direct,sync)")
  leido+=("$(dd_leer)")
  solo+=("$(dd_leer_solo)")
  printf '  ayudante: sector %.3f s, 1 GiB %.3f s (escritura %.3f s, verificación %.3f s); dd %.3f s, dd sync %.3f s, dd lectura %.3f s, dd|openssl %.3f s\n' \
    "${fijo[-1]}" "${completo[-1]}" "${escritura[-1]}" "${lectura[-1]}" "${directo[-1]}" "${sincrono[-1]}" "${solo[-1]}" "${leido[-1]}"
done

t_fijo=$(printf '%s\n' "${fijo[@]}" | minimo)
t_completo=$(printf '%s\n' "${completo[@]}" | minimo)
t_escritura=$(printf '%s\n' "${escritura[@]}" | minimo)
t_lectura=$(printf '%s\n' "${lectura[@]}" | minimo)
t_directo=$(printf '%s\n' "${directo[@]}" | minimo)
t_sincrono=$(printf '%s\n' "${sincrono[@]}" | minimo)
t_leido=$(printf '%s\n' "${leido[@]}" | minimo)
t_solo=$(printf '%s\n' "${solo[@]}" | minimo)
rss_max=$(printf '%s\n' "${rss[@]}" | sort -g | tail -n 1)
t_sin_fijo=$(resta "$t_completo" "$t_fijo")

printf '\nMejor de %d vueltas, 1 GiB sobre %s:\n' "$vueltas" "$bucle"
printf '  ayudante, imagen de un sector (costo fijo)     %8.3f s\n' "$t_fijo"
printf '  ayudante, 1 GiB, todo sin el costo fijo        %8.3f s\n' "$t_sin_fijo"
printf '  ayudante, fase de escritura                    %8.3f s\n' "$t_escritura"
printf '  dd bs=4M oflag=direct conv=fsync               %8.3f s\n' "$t_directo"
printf '  razón escritura / dd                           %8.3f\n' "$(divide "$t_escritura" "$t_directo")"
printf '  dd bs=4M oflag=direct,sync conv=fsync          %8.3f s\n' "$t_sincrono"
printf '  razón escritura / dd sync                      %8.3f\n' "$(divide "$t_escritura" "$t_sincrono")"
printf '  ayudante, verificación                         %8.3f s\n' "$t_lectura"
printf '  dd iflag=direct bs=4M of=/dev/null             %8.3f s\n' "$t_solo"
printf '  razón verificación / dd (objetivo <= 1.05)     %8.3f\n' "$(divide "$t_lectura" "$t_solo")"
printf '  dd iflag=direct bs=4M | openssl dgst -sha256   %8.3f s\n' "$t_leido"
printf '  razón verificación / dd|openssl                %8.3f\n' "$(divide "$t_lectura" "$t_leido")"
printf '  razón todo sin costo fijo / (dd + dd|openssl)  %8.3f\n' \
  "$(divide "$t_sin_fijo" "$(awk -v a="$t_directo" -v b="$t_leido" 'BEGIN { print a + b }')")"
printf '  memoria máxima del ayudante (RSS)              %8.1f MiB\n' "$(divide "$rss_max" 1024)"
