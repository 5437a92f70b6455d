#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang llvm lld libclang-rt-dev python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-regex-dev
  liblua5.1-0-dev
  zlib1g-dev libpng-dev libjpeg-dev
  libsdl2-dev libepoxy-dev libgl1-mesa-dri libegl-mesa0 libegl1 libgl1
  libtinyxml-dev librapidxml-dev
  libtinygltf-dev
  libspeex-dev libspeexdsp-dev
  libcurl4-openssl-dev libssl-dev openssl
  libsdl2-dev
  libbullet-dev libode-dev
  libopenal-dev libsndfile1-dev
  libgtk-3-dev libx11-dev
  libfreetype-dev fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
