#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need.
# Does nothing when all of them are present. Idempotent.
set -euo pipefail

packages=(cmake g++ make libgtest-dev zlib1g-dev
          g++-mingw-w64-i686 gcc-mingw-w64-i686 g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64
          xvfb zip unzip p7zip-full libarchive-tools clang libclang-rt-14-dev python3
          osslsigncode openssl wine wine64 wine32:i386)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "setup: installing ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
