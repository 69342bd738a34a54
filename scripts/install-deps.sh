#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need (love: the peer
# engine bench_peer_sprites plays the same scene in); with --fuzz also the
# compiler the libFuzzer programs need (clang 14 and its runtime libraries).
# Idempotent: when everything is present it returns without touching apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev liblua5.4-dev luajit libzip-dev libjson-c-dev zip unzip
  libsdl2-dev libx11-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libpng-dev xvfb xauth
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libglm-dev
  libgif-dev
  libjpeg62-turbo-dev libbz2-dev imagemagick libjpeg-turbo-progs
  libfreetype-dev fonts-dejavu-core
  tzdata
  python3-websockets
  sox
  libbox2d-dev
  libimgui-dev
  libvorbisidec-dev libogg-dev vorbis-tools
  libcurl4-openssl-dev
  fonts-liberation2
  love
)
# npm fetches Yoga's package at configure time (cmake/Yoga.cmake); a node already on the PATH will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
