#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests, the fuzz run and
# the benchmarks need (only those missing). Assumes nothing beyond a minimal
# Debian 12: run as root, or as a user who may use sudo.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config libglib2.0-dev
  libzip-dev libpugixml-dev libgumbo-dev
  # the package's entries deflated: libdeflate, and zlib for the largest
  libdeflate-dev zlib1g-dev
  # rendering: cairo shapes, Pango text, librsvg pictures, fontconfig
  libcairo2-dev libpango1.0-dev librsvg2-dev libfontconfig-dev
  # element pictures: bitmap and JPEG through gdk-pixbuf, GIF through giflib,
  # metafiles through libwmf (which draws nothing at all without its fonts),
  # PNG files through libpng
  libgdk-pixbuf-2.0-dev libgif-dev libwmf-dev fonts-urw-base35 libpng-dev libjpeg-dev
  # faces that measure like the fonts maps name
  fonts-liberation2 fonts-dejavu-core fonts-crosextra-carlito
  fonts-crosextra-caladea fonts-wine fonts-comic-neue
  # the converter window (Qt 6 Widgets, with Qt's own texts in Italian) and its
  # desktop integration
  qt6-base-dev qt6-translations-l10n desktop-file-utils shared-mime-info
  # tests and benchmarks; the window's screenshots under a virtual X server;
  # packages read back by Info-ZIP's unzip and Python's zipfile
  xvfb xauth
  libgtest-dev libbenchmark-dev unzip python3 time nlohmann-json3-dev
  # the report page, looked at in a real browser and read by a strict HTML
  # parser; the README's merge of JSON lines, run as it is written
  chromium python3-html5lib jq
  # the Debian package: man pages from the programs' help, dependencies
  # computed by dpkg-shlibdeps, lintian, the AppStream check
  help2man dpkg-dev file lintian appstream bash-completion
  # pictures made by another program for the picture tests
  imagemagick
  # fuzz targets (clang with its libFuzzer and sanitizer runtime)
  clang libclang-rt-14-dev
  # the Italian locale, in which the command's system reasons are tested
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The Italian UTF-8 locale, generated when the system lacks it.
locale_missing=false
locale -a 2>/dev/null | grep -qix 'it_IT\.utf-\?8' || locale_missing=true

[ ${#missing[@]} -eq 0 ] && ! $locale_missing && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: run as root, or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if $locale_missing; then
  echo "Generating the locale it_IT.UTF-8"
  if grep -q '^[# ]*it_IT\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^[# ]*\(it_IT\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  else
    echo 'it_IT.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
