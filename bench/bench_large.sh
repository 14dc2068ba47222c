#!/bin/bash
# Large payloads: brivel-make and Info-ZIP zip -r on the same folders of about 1 GB and
# 4.5 GB (the builder corpus, then one large file made of its bytes repeated, so that it
# compresses as real files do), one round each. Per tool and size: the wall time, the time
# per GB (the same for both sizes when time grows linearly) and the peak resident memory,
# which for brivel-make should not grow with the payload. brivel-make runs at --level 6,
# zip at -6 (both their defaults' near peers for data this large: files over 64 MiB are
# deflated by zlib's streaming deflate in brivel-make). Every output is tested with
# unzip -t after its clock stops; a failed run stops the bench.
# Usage: bench/bench_large.sh [build folder]; BENCH_LARGE_GB (default "1 4.5") sets the sizes.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/bench_lib.sh"
builder_bench_start "${1:-}" zip unzip python3
OUT=$(mktemp -d "$WORK/large.XXXXXX")
trap 'rm -rf "$OUT"' EXIT

# FOLDER of about GB gigabytes: the tree, and big.bin of the tree's files repeated.
make_folder() {
  local folder=$1 gb=$2
  cp -r "$TREE" "$folder"
  python3 - "$TREE" "$folder/big.bin" "$gb" <<'PY'
import os, sys
tree, path, gb = sys.argv[1], sys.argv[2], float(sys.argv[3])
chunk = bytearray()
for top, _, names in sorted(os.walk(tree)):
    for name in sorted(names):
        with open(os.path.join(top, name), "rb") as f:
            chunk += f.read()
want = int(gb * 1e9)
with open(path, "wb") as f:
    while want > 0:
        part = bytes(chunk[:want])
        f.write(part)
        want -= len(part)
PY
}

# Runs the command after the output file, prints "milliseconds peak-KiB".
measure() {
  local file=$1 status=0
  shift
  rm -f "$file"
  /usr/bin/time -f "%e %M" -o "$OUT/time" "$@" >"$OUT/log" 2>&1 </dev/null || status=$?
  [ "$status" = 0 ] || bench_fail "$* failed with exit status $status: $(tail -c 600 "$OUT/log")"
  unzip -tq "$file" >"$OUT/log" 2>&1 || bench_fail "$file does not test: $(tail -c 600 "$OUT/log")"
  awk '{ printf "%d %d\n", $1 * 1000, $2 }' "$OUT/time"
}

[ -x /usr/bin/time ] || bench_fail "missing /usr/bin/time (apt-get install time)"
printf "\nLarge payloads, one round each (%s, %d processors)\n\n" \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$(nproc)"
printf "| %-28s | %8s | %10s | %10s | %14s |\n" "" "GB" "time, s" "s per GB" "peak memory, MB"
printf "|%s|%s|%s|%s|%s|\n" "------------------------------" "----------" "------------" "------------" "-----------------"
for gb in ${BENCH_LARGE_GB:-1 4.5}; do
  folder=$OUT/folder
  rm -rf "$folder"
  make_folder "$folder" "$gb"
  bytes=$(du -sb "$folder" | cut -f1)
  read -r brivel_ms brivel_kb < <(measure "$OUT/large.exe" "$MAKE" --stub "$STUB" --level 6 -o "$OUT/large.exe" "$folder")
  rm -f "$OUT/large.exe"
  read -r zip_ms zip_kb < <(cd "$folder" && measure "$OUT/large.zip" zip -q -6 -r "$OUT/large.zip" .)
  rm -f "$OUT/large.zip"
  for row in "brivel-make --level 6 $brivel_ms $brivel_kb" "zip -6 -r $zip_ms $zip_kb"; do
    set -- $row
    kb=${*: -1}
    ms=${*: -2:1}
    name=${*:1:$#-2}
    awk -v n="$name" -v b="$bytes" -v ms="$ms" -v kb="$kb" \
      'BEGIN { printf "| %-28s | %8.2f | %10.1f | %10.1f | %14.0f |\n", n, b / 1e9, ms / 1000, ms / 1000 / (b / 1e9), kb / 1024 }'
  done
  rm -rf "$folder"
done
