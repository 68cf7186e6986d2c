#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with, only when missing.
set -euo pipefail

PACKAGES=(
    cmake ninja-build g++ clang pkg-config
    qt6-base-dev libgl-dev
    librapidxml-dev libjsoncpp-dev libpcre2-dev libudev-dev libsqlite3-dev
    mdbtools mdbtools-dev libmdb3 libglib2.0-dev
    tshark 7zip
    libgtest-dev libgmock-dev libbenchmark-dev python3
    xvfb xauth xdg-utils fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: missing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: not root; run as root:" >&2
    echo "  sudo apt-get update && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer before it asks.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
