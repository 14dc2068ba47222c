#!/bin/sh
# Builds bench/bench_inflate.cpp with g++ -O2 against the engine sources and runs it.
# Usage: bench/bench_inflate.sh [build folder] [megabytes] [rounds]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$ROOT/build}}
OUT=$BUILD/bench
mkdir -p "$OUT"
c++ -std=c++17 -O1 -I"$ROOT/src" "$ROOT/src/resources/packer/packer.cpp" -lz -o "$OUT/brivel-packer"
"$OUT/brivel-packer" "$OUT/resource_pack.cpp" >/dev/null
SOURCES=""
for source in "$ROOT"/src/platform/*.cpp "$ROOT"/src/platform/posix/*.cpp "$ROOT"/src/stub/*.cpp \
              "$ROOT"/src/unzip/*.cpp "$ROOT"/src/inflate/*.cpp "$ROOT"/src/resources/*.cpp \
              "$ROOT"/src/console/*.cpp; do
  case "$source" in */src/console/main.cpp) continue ;; esac
  [ -f "$source" ] && SOURCES="$SOURCES $source"
done
g++ -std=c++17 -O2 -I"$ROOT/src" -I"$OUT" "$ROOT/bench/bench_inflate.cpp" $SOURCES \
    "$OUT/resource_pack.cpp" -lz -o "$OUT/bench_inflate"
shift 2>/dev/null || true
"$OUT/bench_inflate" "$@"
