#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing.
# Usage: scripts/dependencias.sh            (build and run)
#        scripts/dependencias.sh --pruebas  (also what the tests need)
set -euo pipefail

paquetes=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libarchive-dev liblzma-dev libzstd-dev zlib1g-dev libxxhash-dev
  util-linux fdisk dosfstools exfatprogs parted wimtools mount pkexec
  dpkg-dev file
)
if [[ "${1:-}" == "--pruebas" ]]; then
  paquetes+=(
    libgtest-dev libgmock-dev clang-format python3 openssl curl
    xvfb xauth xdotool x11-utils x11-apps dbus dbus-x11 webkit2gtk-driver chromium
    fuse3 fusefat python3-fusepy python3-gi gir1.2-glib-2.0 p7zip-full genisoimage mtools
    xz-utils gzip bzip2 zstd zip
    e2fsprogs locales libc-l10n
    googletest g++-mingw-w64-x86-64-posix wine wine64
    clang-19 libclang-rt-19-dev clang-tidy-19 ccache
    desktop-file-utils appstream
  )
fi

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltan+=("$p")
  fi
done
if ((${#faltan[@]})); then
  echo "Instalando: ${faltan[*]}"
  sudo_=()
  [[ $(id -u) -eq 0 ]] || sudo_=(sudo)
  "${sudo_[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi
