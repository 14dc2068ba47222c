#!/bin/sh
# Which lines and branches of the engine the fuzz targets reach: builds them with clang's
# source-based coverage in BUILD/fuzz-coverage, runs each once over its seed corpus and
# over what fuzz/run.sh found (BUILD/fuzz/corpus/<name>; FUZZ_SEEDS_ONLY=1 leaves that
# out) and prints llvm-cov's report of the engine's files for all targets together.
# Usage: fuzz/coverage.sh [build folder] [source file ...]   (default: every engine file)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
[ $# -gt 0 ] && shift
OUT=$BUILD/fuzz-coverage
PROFDATA=llvm-profdata-14
command -v $PROFDATA >/dev/null 2>&1 || PROFDATA=llvm-profdata
COV=llvm-cov-14
command -v $COV >/dev/null 2>&1 || COV=llvm-cov

"$ROOT/fuzz/build.sh" "$OUT" coverage
rm -f "$OUT"/*.profraw
OBJECTS=""
for target in "$ROOT"/fuzz/*_fuzz.cpp; do
  name=$(basename "$target" .cpp)
  name=${name%_fuzz}
  found=""
  [ -z "${FUZZ_SEEDS_ONLY:-}" ] && [ -d "$BUILD/fuzz/corpus/$name" ] && found="$BUILD/fuzz/corpus/$name"
  LLVM_PROFILE_FILE="$OUT/$name.profraw" "$OUT/${name}_fuzz" -runs=0 "$ROOT/fuzz/corpus/$name" $found \
    >"$OUT/$name.log" 2>&1
  # llvm-cov takes the first binary plainly, every further one after -object.
  OBJECTS="${OBJECTS:+$OBJECTS -object }$OUT/${name}_fuzz"
done
$PROFDATA merge -sparse "$OUT"/*.profraw -o "$OUT/fuzz.profdata"
if [ $# -eq 0 ]; then
  set -- "$ROOT"/src/platform/*.cpp "$ROOT"/src/platform/posix/*.cpp "$ROOT"/src/stub/*.cpp \
         "$ROOT"/src/unzip/*.cpp "$ROOT"/src/inflate/*.cpp "$ROOT"/src/resources/*.cpp "$ROOT"/src/console/*.cpp
fi
$COV report -instr-profile="$OUT/fuzz.profdata" $OBJECTS "$@"
