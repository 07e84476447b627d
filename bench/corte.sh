#!/usr/bin/env bash
# A streamed write that loses its connection half way, against the same write without the cut, in one
# run: the helper in mode copia from the local HTTPS test server onto a loop device, once whole and once
# with the body cut at 50 % (the helper asks for the rest and goes on). The write phase is timed from the
# helper's progress records (bench/comun.sh). Prints the best of three runs of each and the ratios
# cut / whole: with the program's own first wait (1 s) and with that wait shortened to nothing, which
# leaves only the cost of the new request itself.
# Usage, as root (it creates a loop device over a file in a temporary folder and detaches it):
#   bash bench/corte.sh [build folder] [MiB]      (default: build, 1024)
set -euo pipefail
shopt -s inherit_errexit
raiz=$(cd "$(dirname "$0")/.." && pwd)
source "$raiz/bench/comun.sh"
exigir_root
compilacion=$(realpath -m "${1:-$raiz/build}")
tamano=$(((${2:-1024}) << 20))
vueltas=3

compilar "$compilacion" vorlane-usb
programa="$compilacion/vorlane-usb"
preparar_temporal corte

mkdir -p "$tmp/archivos"
echo "Preparando una imagen de $((tamano >> 20)) MiB…"
head -c "$tamano" /dev/urandom >"$tmp/archivos/imagen.img"
sha=$(sha256sum "$tmp/archivos/imagen.img" | cut -d' ' -f1)

arrancar_servidor_https
unset ALL_PROXY all_proxy HTTPS_PROXY https_proxy HTTP_PROXY http_proxy
export SSL_CERT_FILE="$tmp/cert/ca.pem" NO_PROXY=127.0.0.1
crear_bucle $((tamano + (16 << 20)))

# The write phase of the best of $vueltas runs. The server counts requests per address, so each run
# gets an address of its own (`vuelta`, the time it starts) and the cut hits its first request only.
fase_de_escritura() {
  local consulta=$1 fases=() e
  for _ in $(seq "$vueltas"); do
    read -r _ e _ _ < <(ayudante_por_fases "https://127.0.0.1:$puerto/f/imagen.img?vuelta=$EPOCHREALTIME$consulta" "$sha")
    if [[ -n $consulta ]] && ! grep -q '"reintentando"' "$tmp/progreso.jsonl"; then
      echo "el corte no llegó a cortar:" >&2
      cat "$tmp/progreso.jsonl" >&2
      exit 1
    fi
    fases+=("$e")
  done
  printf '%.3f' "$(printf '%s\n' "${fases[@]}" | minimo)"
}
corte="&cortar=$((tamano / 2))&cortes=1"
entera=$(fase_de_escritura "")
cortada=$(fase_de_escritura "$corte")
cortada_sin_espera=$(VORLANE_RED_ESPERA_MS=0 fase_de_escritura "$corte")

razon() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
echo
printf 'escritura sin corte:                      %8s s\n' "$entera"
printf 'con un corte al 50 %% (espera de 1 s):     %8s s   razón %s\n' "$cortada" "$(razon "$cortada" "$entera")"
printf 'con un corte al 50 %% (sin espera):        %8s s   razón %s\n' "$cortada_sin_espera" \
  "$(razon "$cortada_sin_espera" "$entera")"
