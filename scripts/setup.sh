#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with, when it is missing.
# Idempotent and non-interactive; runs apt-get update only when something must be installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config binutils ccache
  libglm-dev libstb-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libepoxy-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgdal-dev gdal-bin libcli11-dev nlohmann-json3-dev zlib1g-dev
  libsquish-dev
  libfftw3-dev
  libglfw3-dev xvfb xauth
  clang-format clang-tidy
  clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_command=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_command=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_command[@]}" apt-get update -qq
"${sudo_command[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
