#!/bin/sh
# Builds bench/bench_inflate.cpp with g++ -O2 against the engine sources and runs it.
# Usage: bench/bench_inflate.sh [build folder] [megabytes] [rounds]   (HOLD32=1: see below)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$ROOT/build}}
OUT=$BUILD/bench
mkdir -p "$OUT"
c++ -std=c++17 -O1 -I"$ROOT/src" "$ROOT/tools/packer/packer.cpp" -lz -o "$OUT/brivel-packer"
"$OUT/brivel-packer" "$OUT/resource_pack.cpp" >/dev/null
SOURCES=$(sh "$ROOT/scripts/engine_sources.sh" "$ROOT")
# HOLD32=1: the decoder with the 32-bit bit buffer that the 32-bit stub has.
NAME=bench_inflate FLAGS=
if [ "${HOLD32:-}" = 1 ]; then NAME=bench_inflate32 FLAGS=-DBRIVEL_HOLD32; fi
g++ -std=c++17 -O2 $FLAGS -I"$ROOT/src" -I"$OUT" "$ROOT/bench/bench_inflate.cpp" $SOURCES \
    "$OUT/resource_pack.cpp" -lz -lcrypto -o "$OUT/$NAME"
shift 2>/dev/null || true
"$OUT/$NAME" "$@"
