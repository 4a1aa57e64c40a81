#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests, the fuzz run and
# the benchmarks need (only those missing). Assumes nothing beyond a minimal
# Debian 12: run as root, or as a user who may use sudo.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  libzip-dev libpugixml-dev libgumbo-dev
  # rendering: cairo shapes, Pango text, librsvg pictures, fontconfig
  libcairo2-dev libpango1.0-dev librsvg2-dev libfontconfig-dev
  # element pictures: bitmap and JPEG through gdk-pixbuf, GIF through giflib,
  # metafiles through libwmf (which draws nothing at all without its fonts),
  # PNG files through libpng
  libgdk-pixbuf-2.0-dev libgif-dev libwmf-dev fonts-urw-base35 libpng-dev libjpeg-dev
  # faces that measure like the fonts maps name
  fonts-liberation2 fonts-dejavu-core fonts-crosextra-carlito
  fonts-crosextra-caladea fonts-wine fonts-comic-neue
  # the converter window (Qt 6 Widgets) and its desktop integration
  qt6-base-dev desktop-file-utils shared-mime-info
  # tests and benchmarks; the window's screenshots under a virtual X server
  xvfb xauth
  libgtest-dev libbenchmark-dev unzip time
  # pictures made by another program for the picture tests
  imagemagick
  # fuzz targets (clang with its libFuzzer and sanitizer runtime)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: run as root, or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
