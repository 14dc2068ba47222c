#!/usr/bin/env bash
# Many small files: a folder of BENCH_MANY (100,000) files of a few dozen bytes each, made
# into a self-extractor (more than 65,534 entries: ZIP64 end records), then
#  - on Linux: brivel-extract against Info-ZIP unzip on the same file, into a tmpfs, runs
#    alternating, medians of BENCH_ROUNDS (3) rounds and their ratio;
#  - under 64-bit Wine (unless --no-windows): the self-extractor itself, unattended, against
#    brivel-extract for Windows on the same file (bench_windows.py --sfx): Wine's own file
#    calls cost about 2 ms per file there, so the self-extractor is compared with the same
#    engine under the same Wine, not with unzip.
# A program, not a test: nothing here passes or fails on time. Every run must end with 0
# and leave every file with its content (compared after the clock stops), else the bench
# stops and names the run.
# Usage: bench/bench_many.sh [--no-windows] [build folder]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WINDOWS=1
if [ "${1:-}" = --no-windows ]; then
  WINDOWS=
  shift
fi
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${BENCH_ROUNDS:-3}
COUNT=${BENCH_MANY:-100000}
EXTRACT=$BUILD/brivel-extract
MAKE=$BUILD/tools/make/brivel-make
for f in "$EXTRACT" "$MAKE" "$BUILD/win32/brivel-sfx.exe" "$BUILD/win64/brivel-sfx64.exe"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build build)" >&2; exit 2; }
done
command -v unzip >/dev/null || { echo "missing unzip (apt-get install unzip)" >&2; exit 2; }
WORK=$BUILD/bench/many
OUT=$(mktemp -d /dev/shm/brivel-many.XXXXXX 2>/dev/null || mktemp -d "$BUILD/bench/many-out.XXXXXX")
trap 'rm -rf "$OUT"' EXIT
mkdir -p "$WORK"

# The folder: 100 folders of COUNT/100 files, each holding its own name, made once.
CORPUS=$WORK/corpus-$COUNT
if [ ! -d "$CORPUS" ]; then
  python3 - "$CORPUS.tmp" "$COUNT" <<'PYTHON'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
        f.write("file %d of the many-files bench\n" % i)
PYTHON
  mv "$CORPUS.tmp" "$CORPUS"
fi
SFX32=$WORK/many-x86.exe
SFX64=$WORK/many-x64.exe
start=$(date +%s%N)
"$MAKE" --stub "$BUILD/win32/brivel-sfx.exe" -o "$SFX32" "$CORPUS" >/dev/null
built_ms=$((($(date +%s%N) - start) / 1000000))
"$MAKE" --stub "$BUILD/win64/brivel-sfx64.exe" -o "$SFX64" "$CORPUS" >/dev/null

fail() {
  echo "bench: $*" >&2
  exit 1
}

# Runs one extraction into an emptied folder and puts its milliseconds in RUN_MS; the
# folder must then hold the corpus exactly.
timed() {
  local name=$1
  shift
  rm -rf "$OUT/files"
  mkdir -p "$OUT/files"
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>"$OUT/stderr" || fail "$name ended with $? ($(head -c 300 "$OUT/stderr"))"
  RUN_MS=$((($(date +%s%N) - start) / 1000000))
  diff -r -q "$CORPUS" "$OUT/files" >/dev/null || fail "$name did not leave exactly the corpus"
}

median() {
  sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}

: >"$OUT/brivel.ms"
: >"$OUT/unzip.ms"
for round in $(seq "$ROUNDS"); do
  echo "many files: round $round of $ROUNDS" >&2
  if [ $((round % 2)) -eq 1 ]; then order="brivel unzip"; else order="unzip brivel"; fi
  for tool in $order; do
    if [ "$tool" = brivel ]; then timed brivel-extract "$EXTRACT" -o -d "$OUT/files" "$SFX64"
    else timed unzip unzip -o -qq "$SFX64" -d "$OUT/files"; fi
    echo "$RUN_MS" >>"$OUT/$tool.ms"
  done
done
brivel_ms=$(median <"$OUT/brivel.ms")
unzip_ms=$(median <"$OUT/unzip.ms")
printf "\nMany files: %d files of %d bytes in all, in %d folders; medians of %d rounds\n\n" \
  "$COUNT" "$(du -sb --apparent-size "$CORPUS" | cut -f1)" 100 "$ROUNDS"
printf "| %-44s | %12s |\n" "" "ms"
printf "|%s|%s|\n" "----------------------------------------------" "--------------"
printf "| %-44s | %12s |\n" "brivel-make (the 32-bit file)" "$built_ms"
printf "| %-44s | %12s |\n" "brivel-extract, Linux" "$brivel_ms"
printf "| %-44s | %12s |\n" "unzip, Linux" "$unzip_ms"
printf "| %-44s | %12s |\n" "brivel-extract / unzip" \
  "$(awk -v a="$brivel_ms" -v b="$unzip_ms" 'BEGIN {printf "%.2f", b ? a / b : 0}')"

[ -n "$WINDOWS" ] || exit 0
# One round under Wine takes minutes (about 2 ms of Wine per file and program).
export BRIVEL_WINE_NO32=1
python3 "$ROOT/bench/bench_windows.py" "$BUILD" "$OUT" "${BENCH_WINE_ROUNDS:-1}" \
  --sfx many "$CORPUS" "$SFX32" "$SFX64" | tee "$OUT/windows.txt" | grep -v '^RESULT' || true
awk '$1 == "RESULT" && $2 == "windows-x64" {wall[$3] = $5; cpu[$3] = $6}
     END {
       if (!("sfx" in wall)) exit
       printf "| %-44s | %12s |\n", "self-extractor x64 under Wine, wall", wall["sfx"]
       printf "| %-44s | %12s |\n", "brivel-extract-win64 under Wine, wall", wall["engine"]
       printf "| %-44s | %12.2f |\n", "self-extractor / engine for Windows, wall", wall["sfx"] / wall["engine"]
       printf "| %-44s | %12.2f |\n", "self-extractor / engine for Windows, CPU", cpu["sfx"] / cpu["engine"]
     }' "$OUT/windows.txt"
