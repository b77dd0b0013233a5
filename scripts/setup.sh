#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian packages only.
# Idempotent: when every package is already present it returns at once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev liblzo2-dev libpcre3-dev
  libboost-dev libboost-system-dev libboost-thread-dev libboost-regex-dev
  libboost-date-time-dev libboost-random-dev
  libprotobuf-dev protobuf-compiler librapidxml-dev libssl-dev libfuse3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-lzo libxml2-utils lzop openssl tzdata
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
