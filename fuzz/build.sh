#!/bin/sh
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang and libFuzzer into OUT, with the
# engine as the native library holds it (the front end's main excepted).
# Usage: fuzz/build.sh OUT [sanitize|coverage]
#   sanitize (default): ASan and UBSan, for fuzzing
#   coverage: clang's source-based coverage and no sanitizers, for fuzz/coverage.sh
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$1
KIND=${2:-sanitize}
CXX=${FUZZ_CXX:-clang++-14}
command -v "$CXX" >/dev/null 2>&1 || CXX=clang++
case "$KIND" in
  sanitize) CHECKS="-fsanitize=address,undefined -fno-sanitize-recover=undefined" ;;
  coverage) CHECKS="-fprofile-instr-generate -fcoverage-mapping" ;;
  *) echo "fuzz/build.sh: unknown kind $KIND" >&2; exit 2 ;;
esac
FLAGS="-std=c++17 -g -O1 -fno-omit-frame-pointer $CHECKS -I$ROOT/src -I$OUT"
mkdir -p "$OUT/obj"

# The resource pack, made by the packer as the main build makes it.
c++ -std=c++17 -O1 -I"$ROOT/src" "$ROOT/tools/packer/packer.cpp" -lz -o "$OUT/brivel-packer"
"$OUT/brivel-packer" "$OUT/resource_pack.cpp"

OBJECTS=""
for source in $(sh "$ROOT/scripts/engine_sources.sh" "$ROOT") "$OUT/resource_pack.cpp"; do
  object="$OUT/obj/$(echo "${source#$ROOT/}" | tr / _).o"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || \
     [ -n "$(find "$ROOT/src" -name '*.h' -newer "$object" | head -1)" ]; then
    $CXX $FLAGS -fsanitize=fuzzer-no-link -c "$source" -o "$object"
  fi
  OBJECTS="$OBJECTS $object"
done

for target in "$ROOT"/fuzz/*_fuzz.cpp; do
  name=$(basename "$target" .cpp)
  binary="$OUT/$name"
  # Relinked only when the target, its shared header or an engine object is newer.
  if [ ! -f "$binary" ] || [ "$target" -nt "$binary" ] || [ "$ROOT/fuzz/sfx_file.h" -nt "$binary" ] || \
     [ -n "$(find "$OUT/obj" -name '*.o' -newer "$binary" | head -1)" ]; then
    $CXX $FLAGS -fsanitize=fuzzer "$target" $OBJECTS -lz -lcrypto -o "$binary"
  fi
done
