#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need.
# Does nothing when all of them are present. Idempotent.
#   --tests: also what the tests need where this machine runs no 32-bit code: QEMU and
#   debootstrap, and the emulated PC's disk image (made once per machine, then kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake g++ make libgtest-dev zlib1g-dev
          libssl-dev  # libcrypto: the native engine's AES, PBKDF2 and HMAC-SHA1
          g++-mingw-w64-i686 gcc-mingw-w64-i686 g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64
          libz-mingw-w64-dev  # zlib for brivel-make built for Windows
          xvfb zip unzip p7zip-full libarchive-tools clang libclang-rt-14-dev llvm-14 python3
          osslsigncode openssl wine wine64 wine32:i386
          libgnutls30 libgnutls30:i386  # Wine's bcrypt does AES through GnuTLS
          fonts-wine  # Tahoma and Marlett, the fonts of a Windows desktop, for the dialogs
          dpkg-dev)  # dpkg-shlibdeps, for the package's Depends (scripts/package.sh)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

install_missing "${packages[@]}"

if [ "${1:-}" = --tests ] && [ -z "${BRIVEL_WINE_NO32:-}" ]; then
  # Wine's 32-bit loader fails to start ("Exec format error") where no 32-bit code runs.
  if [ -n "${BRIVEL_WINE_EMULATE:-}" ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    install_missing qemu-system-x86 debootstrap
    python3 "$root/tests/wine/x86pc.py" build
  fi
fi
