#!/usr/bin/env bash
# Takes the README's pictures (docs/*.png) anew: the real 64-bit stub under 64-bit Wine on
# a virtual display, with the fonts of Debian's fonts-wine (tests/wine/test_pictures.py,
# which also checks that each caption's close button shows Marlett's cross).
#   scripts/readme_pictures.sh [BUILD]     BUILD: the build folder (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
BRIVEL_BUILD=$build BRIVEL_PICTURES=$root/docs \
  python3 "$root/tests/wine/run_wine_tests.py" x64 -k ReadmePictures
