# Set-up shared by the benchmarks, sourced by each script after it set `raiz`:
#   compilar CARPETA OBJETIVO... [-- OPCIONES_CMAKE...]  configure and build the given targets
#   preparar_temporal NOMBRE    a temporary folder in $tmp, removed on exit with the loop device and the
#                               server that the script started
#   crear_bucle BYTES           a loop device over a sparse file in $tmp ($bucle, $nombre) and a stand-in
#                               lsblk in $tmp/sustitutos that lists it as a USB pendrive
#   ayudante_por_fases ORIGEN [SHA256]  runs the helper in mode copia onto $bucle (or onto every device
#                               named in the array `discos`, when set) and prints, in seconds,
#                               "total escritura verificacion" and the peak RSS in KiB
#   exigir_root                 ends the script unless it runs as root (loop devices need it)
#   ahora, resta, divide, minimo: clock and arithmetic helpers
export LC_ALL=C

exigir_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "Hace falta root: la prueba crea un dispositivo de bucle." >&2
    exit 1
  fi
}

compilar() {
  local carpeta=$1
  shift
  local objetivos=() opciones=()
  while (($#)) && [[ $1 != -- ]]; do objetivos+=("$1"); shift; done
  (($#)) && shift
  opciones=("$@")
  cmake -S "$raiz" -B "$carpeta" -G Ninja "${opciones[@]}" >/dev/null
  cmake --build "$carpeta" --target "${objetivos[@]}" >/dev/null
}

tmp=""
bucle=""
nombre=""
servidor=""
limpiar() {
  if [[ -n $servidor ]]; then kill "$servidor" 2>/dev/null && wait "$servidor" 2>/dev/null || true; fi
  if [[ -n $bucle ]]; then losetup --detach "$bucle" || true; fi
  if [[ -n $tmp ]]; then rm -rf "$tmp"; fi
}
trap limpiar EXIT

# Starts the local HTTPS test server over "$tmp/archivos" (its certificates in "$tmp/cert") and sets
# $servidor (stopped on exit) and $puerto.
arrancar_servidor_https() {
  python3 "$raiz/tests/apoyo/servidor_https.py" --carpeta "$tmp/archivos" --certificados "$tmp/cert" >"$tmp/puerto" &
  servidor=$!
  for _ in $(seq 100); do grep -q PUERTO "$tmp/puerto" 2>/dev/null && break; sleep 0.1; done
  puerto=$(awk '/PUERTO/ {print $2}' "$tmp/puerto")
}

preparar_temporal() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-$1-XXXXXX")
  mkdir "$tmp/sustitutos"
}

crear_bucle() {
  truncate -s "$1" "$tmp/pendrive.img"
  bucle=$(losetup --find --show "$tmp/pendrive.img")
  nombre=$(basename "$bucle")
  # The helper checks the disk against lsblk: a stand-in lists the loop device as a USB pendrive.
  cat >"$tmp/sustitutos/lsblk" <<FIN
#!/bin/sh
echo '{"blockdevices":[{"name":"$nombre","type":"disk","tran":"usb","rm":true,"size":$1,"model":"Banco","mountpoints":[null]}]}'
FIN
  chmod +x "$tmp/sustitutos/lsblk"
}

ahora() { date +%s.%N; }
resta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
minimo() { sort -g | head -n 1; }

# The helper's phases are told apart by the records it writes: each line of the progress file is
# stamped as it arrives. The write phase runs from the first `escribiendo` (or `descargando-grabando`)
# count, scaled up by the bytes that count covers, to the last `terminando` (with several pendrives,
# the one of the last to finish writing); the read-back from there to its last count reaching the total
# (the rescan of the partition table and the final record after it are neither phase).
ayudante_por_fases() {
  local origen=$1 sha=${2:-}
  : >"$tmp/progreso.jsonl"
  local extra=() disco
  [[ -n $sha ]] && extra=(--sha256 "$sha")
  for disco in "${discos[@]:-$nombre}"; do extra+=(--disco "$disco"); done
  local ayudante
  PATH="$tmp/sustitutos:$PATH" /usr/bin/time -f '%e %M' -o "$tmp/tiempo" \
    "$programa" --ayudante --modo copia --origen "$origen" \
    --progreso "$tmp/progreso.jsonl" "${extra[@]}" &
  ayudante=$!
  # tail ends on its own once the helper has ended and its last lines are read.
  tail -n +1 -F --pid="$ayudante" "$tmp/progreso.jsonl" 2>/dev/null | while IFS= read -r linea; do
    echo "$EPOCHREALTIME $linea"
  done >"$tmp/sellado"
  wait "$ayudante" || true
  if ! tail -n 1 "$tmp/progreso.jsonl" | grep -q '"listo"'; then
    echo "El ayudante falló:" >&2
    cat "$tmp/progreso.jsonl" >&2
    exit 1
  fi
  python3 - "$tmp/sellado" $(tail -n 1 "$tmp/tiempo") <<'FIN'
import json, sys
primera = terminando = verificado = final = None
for linea in open(sys.argv[1]):
    sello, _, texto = linea.partition(" ")
    r = json.loads(texto)
    t = float(sello)
    if r["etapa"] in ("escribiendo", "descargando-grabando") and primera is None:
        primera = (t, r["hecho"], r["total"])
    elif r["etapa"] == "terminando":
        terminando = t
    elif r["etapa"] == "verificando" and "hecho" in r and r["hecho"] == r["total"]:
        verificado = t
    elif r["etapa"] in ("listo", "error"):
        final = t
t0, hecho, total = primera
escritura = (terminando - t0) * total / (total - hecho) if total > hecho else terminando - t0
print(f"{sys.argv[2]} {escritura:.6f} {(verificado or final) - terminando:.6f} {sys.argv[3]}")
FIN
}
