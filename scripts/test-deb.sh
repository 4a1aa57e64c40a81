#!/usr/bin/env bash
# Builds the Debian package here, then installs, uses and removes it in a
# brand-new Debian 12 root (../shared/tools/fresh-debian) where nothing but
# the package's own dependencies is installed. Needs root.
#   scripts/test-deb.sh [BUILD_FOLDER]     (as scripts/build-deb.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(scripts/build-deb.sh "$@" | tail -1)
# The fresh root sees this machine's /dev (bound, not its sub-mounts such as
# /dev/shm): the package goes through a folder there, removed afterwards.
share=$(mktemp -d /dev/kvconv-deb.XXXXXX)
trap 'rm -rf "$share"' EXIT
cp "$deb" "$share/"
../shared/tools/fresh-debian scripts/deb-check.sh "$share/$(basename "$deb")"
