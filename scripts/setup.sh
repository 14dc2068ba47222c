#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need.
# Does nothing when all of them are present. Idempotent.
#   --tests: also what the tests need where this machine runs no 32-bit code: QEMU and
#   debootstrap, and the emulated PC's disk image (made once per machine, then kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake g++ make libgtest-dev zlib1g-dev
          libssl-dev  # libcrypto: the native engine's AES, PBKDF2 and HMAC-SHA1
          libdeflate-dev  # brivel-make compresses a folder's files with it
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

# libdeflate for brivel-make built for Windows. Debian has no mingw-w64 build of it, so the
# Windows builds compile its compressor from Debian's own source of the version that
# libdeflate-dev holds (Debian's one patch is for armhf, not needed here). The archive is
# checked against the SHA-256 of Debian's .dsc for it before it is unpacked; a folder
# unpacked once is kept. CMakeLists.txt looks for it there (BRIVEL_LIBDEFLATE_SOURCE).
libdeflate_version=1.14
libdeflate_archive=libdeflate_$libdeflate_version.orig.tar.gz
libdeflate_sha256=89e7df898c37c3427b0f39aadcf733731321a278771d20fc553f92da8d4808ac
libdeflate_cache=/var/tmp/brivel-libdeflate-$libdeflate_version

fetch_libdeflate() {
  local ready=$libdeflate_cache/ready
  [ "$(cat "$ready" 2>/dev/null)" = "$libdeflate_sha256" ] && return 0
  echo "setup: fetching $libdeflate_archive (libdeflate's source, for brivel-make built for Windows)" >&2
  local work
  mkdir -p "$libdeflate_cache" && work=$(mktemp -d "$libdeflate_cache/fetch.XXXXXX") || return 1
  # The package sources apt uses, then Debian's own address; apt's proxy, if it has one.
  local mirrors proxy
  mirrors=$(apt-get indextargets --format '$(REPO_URI)' 2>/dev/null | sort -u)
  eval "$(apt-config shell proxy Acquire::http::Proxy)"
  mirrors=$(printf '%s\n' $mirrors http://deb.debian.org/debian/ | awk '!seen[$0]++')
  python3 - "$work/$libdeflate_archive" "$libdeflate_sha256" "${proxy:-}" $mirrors <<'PYTHON' || { rm -rf "$work"; return 1; }
import hashlib, sys, urllib.request
target, digest, proxy, mirrors = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
name = target.rsplit("/", 1)[1]
handlers = [urllib.request.ProxyHandler({"http": proxy})] if proxy else []
opener = urllib.request.build_opener(*handlers)
failures = []
for mirror in mirrors:
    url = mirror.rstrip("/") + "/pool/main/libd/libdeflate/" + name
    try:
        with opener.open(url, timeout=60) as r:
            data = r.read()
    except OSError as e:
        failures.append(f"{url}: {e}")
        continue
    if hashlib.sha256(data).hexdigest() != digest:
        failures.append(f"{url} is not the expected file (its SHA-256 differs); not used")
        continue
    with open(target, "wb") as f:
        f.write(data)
    sys.exit(0)
for failure in failures:
    print("setup: " + failure, file=sys.stderr)
print(f"setup: could not fetch {name}; brivel-make for Windows will not be built", file=sys.stderr)
sys.exit(1)
PYTHON
  echo "$libdeflate_sha256  $work/$libdeflate_archive" | sha256sum -c --quiet - || { rm -rf "$work"; return 1; }
  tar -xzf "$work/$libdeflate_archive" -C "$work" || { rm -rf "$work"; return 1; }
  rm -rf "$libdeflate_cache/libdeflate-$libdeflate_version"
  mv "$work/libdeflate-$libdeflate_version" "$libdeflate_cache/"
  rm -rf "$work"
  echo "$libdeflate_sha256" >"$ready"
}

# Without it only brivel-make for Windows is missing (the build says so): not a failure.
fetch_libdeflate || echo "setup: going on without libdeflate's source" >&2

if [ "${1:-}" = --tests ] && [ -z "${BRIVEL_WINE_NO32:-}" ]; then
  # Wine's 32-bit loader fails to start ("Exec format error") where no 32-bit code runs.
  if [ -n "${BRIVEL_WINE_EMULATE:-}" ] || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    install_missing qemu-system-x86 debootstrap
    python3 "$root/tests/wine/x86pc.py" build
  fi
fi
