#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it on this machine, validates the INSTALLED
# desktop entry, AppStream metadata and polkit action, opens the INSTALLED program under Xvfb
# (tests/ventana/probar_ventana.sh) and purges the package again, with whatever apt added for it, so
# the machine is left as it was. Needs root.
# Usage: scripts/probar_paquete.sh [BUILD_DIR]   (build/ by default, already built)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
compilacion=$(realpath "${1:-$raiz/build}")
paquete=vorlane-usb
programa=/usr/bin/vorlane-usb

cache() { sed -n "s/^$1:[A-Z]*=//p" "$compilacion/CMakeCache.txt"; }
id=$(cache VORLANE_ID)
accion=$(cache VORLANE_ACCION_POLKIT)
[[ -n "$id" && -n "$accion" ]] || { echo "$compilacion no es una carpeta de compilación configurada" >&2; exit 1; }

fallos=0
bien() { echo "  ok: $*"; }
mal() { echo "  FALLO: $*"; fallos=$((fallos + 1)); }
instalados() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | awk '$1 == "ii" {print $2}' | sort; }

# Whatever is here already stays untouched: an installed package, or files of the program placed by
# hand, would be replaced and then removed.
if dpkg-query -W -f='${Status}' "$paquete" 2>/dev/null | grep -q ' installed$'; then
  echo "$paquete ya está instalado en esta máquina; quítalo antes (dpkg --purge $paquete)" >&2
  exit 1
fi
for ruta in "$programa" /usr/lib/vorlane-usb "/usr/share/polkit-1/actions/$id.policy"; do
  if [[ -e "$ruta" ]]; then
    echo "ya existe $ruta fuera de un paquete; quítalo antes" >&2
    exit 1
  fi
done

temporal=$(mktemp -d)
de_apt=""
intentado=0
esta_instalado() { dpkg-query -W -f='${Status}' "$paquete" 2>/dev/null | grep -q 'install ok installed'; }
limpiar() {
  # Also a package left half configured by a failed installation.
  if ((intentado)); then dpkg --purge "$paquete" >/dev/null 2>&1 || true; fi
  # The dependencies that apt brought in for the package go too.
  if [[ -n "$de_apt" ]]; then
    # shellcheck disable=SC2086 # one package per word
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq $de_apt >/dev/null || true
  fi
  local pid
  for pid in $pid_polkitd $pid_bus; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$temporal" ${bus:+"$bus"}
}
bus=""
pid_polkitd=""
pid_bus=""
trap limpiar EXIT

echo "== Paquete"
(cd "$compilacion" && cpack -G DEB -B "$temporal/paquete" >"$temporal/cpack.log" 2>&1) ||
  { cat "$temporal/cpack.log"; mal "cpack no hizo el paquete"; exit 1; }
deb=$(find "$temporal/paquete" -maxdepth 1 -name "${paquete}_*.deb" | head -1)
[[ -n "$deb" ]] || { mal "cpack no dejó ningún .deb"; exit 1; }
bien "$(basename "$deb")"
depende=$(dpkg-deb -f "$deb" Depends)
# The window's libraries come from dpkg-shlibdeps; the helper's tools are listed by hand.
for necesario in libc6 libcurl4 libgtk-3-0 libwebkit2gtk-4.1-0 libarchive13 util-linux mount parted dosfstools \
  exfatprogs wimtools pkexec ca-certificates; do
  if grep -qE "(^|[ ,|])$necesario( |,|$)" <<<"$depende"; then
    bien "depende de $necesario"
  else
    mal "no depende de $necesario: $depende"
  fi
done

echo "== Instalación"
intentado=1
if ! dpkg -i "$deb" >"$temporal/dpkg.log" 2>&1; then
  # Missing dependencies: apt installs them and finishes the configuration.
  antes=$(instalados)
  DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq >>"$temporal/dpkg.log" 2>&1 || true
  de_apt=$(comm -13 <(echo "$antes") <(instalados) | grep -v "^$paquete:" || true)
  [[ -z "$de_apt" ]] || echo "  apt instaló: $de_apt"
fi
if esta_instalado; then
  bien "instalado"
else
  cat "$temporal/dpkg.log"
  mal "el paquete no quedó instalado"
  exit 1
fi

entrada="/usr/share/applications/$id.desktop"
metainfo="/usr/share/metainfo/$id.metainfo.xml"
if desktop-file-validate "$entrada"; then bien "desktop-file-validate $entrada"; else mal "desktop-file-validate $entrada"; fi
if appstreamcli validate --no-net "$metainfo"; then
  bien "appstreamcli validate $metainfo"
else
  mal "appstreamcli validate $metainfo"
fi
if python3 "$raiz/tests/ventana/revisar_instalacion.py" /usr "$id" "$accion"; then
  bien "acción de polkit $accion para $programa --ayudante"
else
  mal "la acción de polkit, la metainformación o el icono instalados"
fi
# polkitd, on a system bus of its own (nothing of the machine's is used), answers for the installed
# action. It drops to its own user, who must reach the bus's socket: a folder of its own, open to all.
bus=$(mktemp -d)
chmod 755 "$bus"
cat >"$bus/bus.conf" <<FIN
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
FIN
dbus-daemon --config-file="$bus/bus.conf" --nofork 2>/dev/null &
pid_bus=$!
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus/socket"
for _ in $(seq 50); do [[ -S "$bus/socket" ]] && break; sleep 0.1; done
/usr/lib/polkit-1/polkitd --no-debug >"$bus/polkitd.log" 2>&1 &
pid_polkitd=$!
descripcion=""
for _ in $(seq 50); do
  descripcion=$(pkaction --action-id "$accion" --verbose 2>/dev/null) && break
  sleep 0.2
done
kill "$pid_polkitd" "$pid_bus" 2>/dev/null || true
wait "$pid_polkitd" "$pid_bus" 2>/dev/null || true
pid_polkitd=""
pid_bus=""
unset DBUS_SYSTEM_BUS_ADDRESS
echo "$descripcion"
for linea in "message: *Vorlane USB necesita permiso para borrar y grabar el pendrive" \
  "implicit any: *auth_admin$" "implicit inactive: *auth_admin$" "implicit active: *auth_admin$" \
  "annotation: *org.freedesktop.policykit.exec.path -> $programa$" \
  "annotation: *org.freedesktop.policykit.exec.argv1 -> --ayudante$"; do
  if grep -qE "^ *$linea" <<<"$descripcion"; then bien "pkaction: $linea"; else mal "pkaction no dice «$linea»"; fi
done

echo "== Programa instalado en Xvfb"
if bash "$raiz/tests/ventana/probar_ventana.sh" "$programa"; then
  bien "la ventana del programa instalado"
else
  mal "la ventana del programa instalado"
fi

echo "== Desinstalación"
# Purged, not only removed: the package's ldconfig call in postrm would otherwise keep it listed with
# its configuration.
dpkg --purge "$paquete" >"$temporal/dpkg.log" 2>&1 || { cat "$temporal/dpkg.log"; mal "dpkg --purge $paquete"; }
if ! dpkg-query -W "$paquete" >/dev/null 2>&1 && [[ ! -e "$programa" && ! -e "/usr/share/polkit-1/actions/$id.policy" ]]; then
  bien "quitado"
else
  mal "el paquete o sus archivos siguen ahí"
fi

echo
if ((fallos)); then
  echo "Paquete: $fallos fallos"
  exit 1
fi
echo "Paquete: todo bien"
