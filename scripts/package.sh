#!/usr/bin/env bash
# Makes the Debian package brivel_VERSION_ARCH.deb in the current folder from a build tree
# (default: build/ of this checkout): a `cmake --install` of it into a staging root under
# /usr, then dpkg-deb. Then the Windows packages brivel-VERSION-windows-x64.zip and -x86.zip:
# that architecture's brivel-make.exe and brivel-extract.exe with both stubs beside them
# (where brivel-make.exe looks first), README.md and LICENSE. It builds nothing: build
# first, so that it packs what was built. Prints the path of each package it made.
#   scripts/package.sh [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
umask 022

fail() { echo "package.sh: $*" >&2; exit 2; }

# The version is project()'s in the CMakeLists.txt the build was made from.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -f "$source_dir/CMakeLists.txt" ] || fail "$build is no build tree (cmake -S . -B $build && cmake --build $build)"
version=$(sed -n 's/^project(brivel VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $source_dir/CMakeLists.txt (project(brivel VERSION x.y.z))"
arch=$(dpkg --print-architecture)
deb="$PWD/brivel_${version}_${arch}.deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
mkdir -p "$stage/DEBIAN"
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null ||
  fail "installing $build failed; is it built? (cmake --build $build)"
gzip -9n "$stage"/usr/share/man/man1/*.1
# Debian looks for a package's licence in its documentation folder under this name.
cp "$stage/usr/share/doc/brivel/LICENSE" "$stage/usr/share/doc/brivel/copyright"

# Depends: the packages of the shared libraries the programs link, with the versions their
# symbols need. dpkg-shlibdeps wants a debian/control to stand in.
mkdir -p "$work/shlibs/debian"
printf 'Source: brivel\n\nPackage: brivel\nArchitecture: any\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/brivel-make" "$stage/usr/bin/brivel-extract" |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no libraries"

cat >"$stage/DEBIAN/control" <<CONTROL
Package: brivel
Version: $version
Architecture: $arch
Maintainer: The Brivel developers
Installed-Size: $(du -sk "$stage/usr" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: self-extracting archives for Windows, made on Linux
 Brivel makes self-extracting archives for Windows: one .exe holding a small
 Windows program (the stub), an options block and an ordinary ZIP archive.
 .
 brivel-make builds one from a ZIP archive or a folder, with the 32-bit or the
 64-bit stub in /usr/share/brivel; brivel-extract unpacks, lists and tests one
 on Linux with the self-extractor's own engine.
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"

dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
echo "$deb"

for arch in x64 x86; do
  case $arch in
    x64) tree=win64 strip=x86_64-w64-mingw32-strip ;;
    x86) tree=win32 strip=i686-w64-mingw32-strip ;;
  esac
  name="brivel-$version-windows-$arch"
  folder="$work/$name"
  mkdir -p "$folder"
  for tool in brivel-make brivel-extract; do
    built="$build/$tree/$tool-$tree.exe"
    [ -f "$built" ] || fail "$built is missing; is it built? (cmake --build $build; brivel-make for Windows needs libz-mingw-w64-dev)"
    "$strip" -o "$folder/$tool.exe" "$built"
  done
  cp "$build/win32/brivel-sfx.exe" "$build/win64/brivel-sfx64.exe" "$source_dir/README.md" \
     "$source_dir/LICENSE" "$folder/"
  package="$PWD/$name.zip"
  rm -f "$package"
  (cd "$work" && zip -q -r -X "$package" "$name")
  echo "$package"
done
