#!/bin/sh
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang, libFuzzer, ASan and UBSan in
# BUILD/fuzz, then runs each for FUZZ_SECONDS on its seed corpus fuzz/corpus/<name>.
# Usage: fuzz/run.sh [build folder]   (default: build; FUZZ_SECONDS default 30)
# New inputs found while running go to BUILD/fuzz/corpus/<name>, not into the repository.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$ROOT/build}}
OUT=$BUILD/fuzz
SECONDS_EACH=${FUZZ_SECONDS:-30}
CXX=${FUZZ_CXX:-clang++-14}
command -v "$CXX" >/dev/null 2>&1 || CXX=clang++
FLAGS="-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -I$ROOT/src -I$OUT"
mkdir -p "$OUT/obj"

# The resource pack, made by the packer as the main build makes it.
c++ -std=c++17 -O1 -I"$ROOT/src" "$ROOT/src/resources/packer/packer.cpp" -lz -o "$OUT/brivel-packer"
"$OUT/brivel-packer" "$OUT/resource_pack.cpp"

# The engine, as the native library holds it (the front end's main excepted).
OBJECTS=""
for source in "$ROOT"/src/platform/*.cpp "$ROOT"/src/platform/posix/*.cpp "$ROOT"/src/stub/*.cpp \
              "$ROOT"/src/unzip/*.cpp "$ROOT"/src/inflate/*.cpp "$ROOT"/src/resources/*.cpp \
              "$ROOT"/src/console/*.cpp "$OUT/resource_pack.cpp"; do
  [ -f "$source" ] || continue
  case "$source" in */src/console/main.cpp) continue ;; esac
  object="$OUT/obj/$(echo "${source#$ROOT/}" | tr / _).o"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || \
     [ -n "$(find "$ROOT/src" -name '*.h' -newer "$object" | head -1)" ]; then
    $CXX $FLAGS -fsanitize=fuzzer-no-link -c "$source" -o "$object"
  fi
  OBJECTS="$OBJECTS $object"
done

status=0
for target in "$ROOT"/fuzz/*_fuzz.cpp; do
  name=$(basename "$target" .cpp)
  name=${name%_fuzz}
  echo "== fuzz target $name (${SECONDS_EACH}s)"
  $CXX $FLAGS -fsanitize=fuzzer "$target" $OBJECTS -lz -o "$OUT/${name}_fuzz"
  mkdir -p "$OUT/corpus/$name" "$ROOT/fuzz/corpus/$name"
  # Leaks are checked too: every table and buffer a run makes must be released.
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1" \
       "$OUT/${name}_fuzz" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
       -artifact_prefix="$OUT/${name}-" -print_final_stats=1 \
       "$OUT/corpus/$name" "$ROOT/fuzz/corpus/$name" >"$OUT/$name.log" 2>&1; then
    echo "fuzz target $name FAILED; see $OUT/$name.log and $OUT/${name}-*"
    tail -30 "$OUT/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done ' "$OUT/$name.log" | tail -2
  fi
done
exit $status
