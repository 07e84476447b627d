#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing, and
# fetches the Windows build's WebView2 SDK.
# Usage: scripts/dependencias.sh            (build and run)
#        scripts/dependencias.sh --pruebas  (also what the tests need, the Windows build's SDK included)
#        scripts/dependencias.sh --windows  (only the Windows build's SDK)
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)

# The Windows window is built against one pinned version of the NuGet package Microsoft.Web.WebView2
# (headers and WebView2Loader.dll under build/native/). The .NET client restores the tiny project
# cmake/webview2/webview2.csproj, which only names the package and its version, into
# .dependencias/nuget/, where cmake/webview2.cmake looks for it. Nothing of the SDK is committed.
restaurar_webview2() {
  local proyecto="$raiz/cmake/webview2/webview2.csproj"
  local version
  version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$proyecto")
  local destino="$raiz/.dependencias/nuget"
  local sdk="$destino/microsoft.web.webview2/$version/build/native"
  if ! command -v dotnet >/dev/null; then
    echo "No se encontró el cliente de .NET (dotnet), que trae el SDK de WebView2 $version para la compilación para Windows." >&2
    exit 1
  fi
  # The client's own work files go to a temporary folder, not beside the project.
  local obra salida
  obra=$(mktemp -d "${TMPDIR:-/tmp}/vorlane-nuget-XXXXXX")
  if ! salida=$(DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 dotnet restore "$proyecto" --nologo \
      "-p:RestorePackagesPath=$destino" "-p:BaseIntermediateOutputPath=$obra/" 2>&1); then
    rm -rf "$obra"
    echo "$salida" >&2
    echo "No se pudo traer Microsoft.Web.WebView2 $version con dotnet restore: el registro de NuGet no lo sirvió (el error del cliente está arriba)." >&2
    exit 1
  fi
  rm -rf "$obra"
  local archivo
  for archivo in include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll; do
    if [[ ! -f "$sdk/$archivo" ]]; then
      echo "El SDK de WebView2 $version llegó incompleto: falta $sdk/$archivo" >&2
      exit 1
    fi
  done
}

if [[ "${1:-}" == "--windows" ]]; then
  restaurar_webview2
  exit 0
fi

paquetes=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libarchive-dev liblzma-dev libzstd-dev zlib1g-dev libxxhash-dev libgpgme-dev gpg
  util-linux fdisk dosfstools exfatprogs parted wimtools mount pkexec
  dpkg-dev file
)
if [[ "${1:-}" == "--pruebas" ]]; then
  paquetes+=(
    libgtest-dev libgmock-dev clang-format python3 openssl curl
    xvfb xauth xdotool x11-utils x11-apps dbus dbus-x11 webkit2gtk-driver chromium
    fuse3 fusefat python3-fusepy python3-gi gir1.2-glib-2.0 p7zip-full genisoimage mtools
    xz-utils gzip bzip2 zstd zip
    e2fsprogs locales libc-l10n gpg-agent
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
if [[ "${1:-}" == "--pruebas" ]]; then
  restaurar_webview2
fi
