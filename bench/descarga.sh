#!/usr/bin/env bash
# Download benchmark against the standard tools, in one run over a 1 GiB file served by the local
# HTTPS test server (tests/apoyo/servidor_https.py):
#   (a) download: descargar            vs  curl -o, and curl -o followed by sync of the file (descargar
#                                          flushes the finished file to the device, as the program must)
#   (b) digest:   verificar_sha256      vs  sha256sum
#   (c) stream onto a loop device: the helper in mode copia from https  vs  curl | dd bs=4M oflag=direct
# Prints the best of three runs of each and the ratio ours / theirs (below 1: ours is faster).
# Usage, as root (part c creates a loop device over a file in a temporary folder and detaches it):
#   bash bench/descarga.sh [build folder]      (default: build)
set -euo pipefail
shopt -s inherit_errexit
raiz=$(cd "$(dirname "$0")/.." && pwd)
source "$raiz/bench/comun.sh"
compilacion=$(realpath -m "${1:-$raiz/build}")
tamano=$((1 << 30))
vueltas=3

compilar "$compilacion" vorlane-usb descargar_bench -- -DVORLANE_BANCO_DESCARGA=ON
programa="$compilacion/vorlane-usb"
banco="$compilacion/descargar_bench"
preparar_temporal banco

mkdir -p "$tmp/archivos" "$tmp/descargas"
echo "Preparando una imagen de 1 GiB…"
head -c "$tamano" /dev/urandom >"$tmp/archivos/imagen.img"
sha=$(sha256sum "$tmp/archivos/imagen.img" | cut -d' ' -f1)

arrancar_servidor_https
url="https://127.0.0.1:$puerto/f/imagen.img"
unset ALL_PROXY all_proxy HTTPS_PROXY https_proxy HTTP_PROXY http_proxy
export SSL_CERT_FILE="$tmp/cert/ca.pem" NO_PROXY=127.0.0.1

# Best wall time of $vueltas runs of a command, in seconds; `antes` runs untimed before each.
antes=true
mejor() {
  local m="" t0 t1 d
  for _ in $(seq "$vueltas"); do
    $antes
    t0=$EPOCHREALTIME
    "$@"
    t1=$EPOCHREALTIME
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')
    if [[ -z $m ]] || awk -v d="$d" -v m="$m" 'BEGIN {exit !(d < m)}'; then m=$d; fi
  done
  echo "$m"
}
razon() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
linea() { printf '%-40s %8s s   %-26s %8s s   razón %s\n' "$1" "$2" "$3" "$4" "$(razon "$2" "$4")"; }

# (a) Download into the same folder each time, starting from nothing.
borrar_descargas() { rm -f "$tmp/descargas/"*; }
antes=borrar_descargas
a_nuestro=$(mejor "$banco" descargar "$url" imagen.img "$tmp/descargas")
cmp -s "$tmp/descargas/imagen.img" "$tmp/archivos/imagen.img" || { echo "la descarga no es la imagen" >&2; exit 1; }
a_curl=$(mejor curl -sS --cacert "$SSL_CERT_FILE" -o "$tmp/descargas/imagen.img" "$url")
a_curl_sync=$(mejor sh -c "curl -sS --cacert '$SSL_CERT_FILE' -o '$tmp/descargas/imagen.img' '$url' && sync '$tmp/descargas/imagen.img'")
antes=true

# (b) Hash the downloaded file (in the page cache for both).
b_nuestro=$(mejor "$banco" verificar "$sha" "$tmp/descargas/imagen.img")
b_sha=$(mejor sh -c "sha256sum '$tmp/descargas/imagen.img' >/dev/null")

# (c) Stream onto a loop device over a sparse file. The helper's write phase is timed from its
# progress records (bench/comun.sh), so its fixed cost and its read-back stay out of the ratio.
c_nuestro="-" c_dd="-" c_rss="-"
if [[ $(id -u) -eq 0 ]]; then
  crear_bucle $((tamano + (16 << 20)))
  fases=()
  for _ in $(seq "$vueltas"); do
    read -r _ e _ m < <(ayudante_por_fases "$url" "$sha")
    fases+=("$e")
    c_rss=$m
  done
  c_nuestro=$(printf '%.3f' "$(printf '%s\n' "${fases[@]}" | minimo)")
  c_dd=$(mejor sh -c "curl -sS --cacert '$SSL_CERT_FILE' '$url' | dd of='$bucle' bs=4M oflag=direct iflag=fullblock status=none")
fi

echo
linea "(a) descargar 1 GiB" "$a_nuestro" "curl -o" "$a_curl"
linea "(a) descargar 1 GiB" "$a_nuestro" "curl -o && sync archivo" "$a_curl_sync"
linea "(b) verificar_sha256" "$b_nuestro" "sha256sum" "$b_sha"
if [[ $c_nuestro != "-" ]]; then
  linea "(c) ayudante https → disco, escritura" "$c_nuestro" "curl | dd oflag=direct" "$c_dd"
  printf '(c) memoria máxima del ayudante (RSS): %.1f MiB\n' "$(divide "$c_rss" 1024)"
else
  echo "(c) omitido: hace falta root para el dispositivo de bucle"
fi
