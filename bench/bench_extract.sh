#!/bin/bash
# Extraction benchmark: brivel-extract against Info-ZIP unzip, bsdtar and 7-Zip on the
# same archives, each extracting into an empty folder. The corpus (about 200 MB, see
# make_corpus.sh) is zipped with Info-ZIP zip -r -6 and -r -0 and made into
# self-extractors with brivel-make. Runs alternate between the tools; the medians and
# their ratios to unzip are printed. A program, not a test: nothing here passes or fails
# on time. The first run of each archive is checked against unzip's output.
# Usage: bench/bench_extract.sh [build folder]   (BENCH_ROUNDS, default 5)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${BENCH_ROUNDS:-5}
WORK=$BUILD/bench
EXTRACT=$BUILD/brivel-extract
MAKE=$BUILD/tools/make/brivel-make
STUB=$BUILD/win32/brivel-sfx.exe
for f in "$EXTRACT" "$MAKE" "$STUB"; do
  [ -e "$f" ] || { echo "missing $f: build brivel-extract, brivel-make and win32 first" >&2; exit 2; }
done
mkdir -p "$WORK"

if [ ! -d "$WORK/corpus" ]; then
  sh "$ROOT/bench/make_corpus.sh" "$WORK/corpus"
fi
for level in 6 0; do
  if [ ! -f "$WORK/corpus-$level.zip" ]; then
    (cd "$WORK/corpus" && zip -q -r -"$level" "$WORK/corpus-$level.zip" .)
  fi
  "$MAKE" --stub "$STUB" -o "$WORK/corpus-$level.exe" "$WORK/corpus-$level.zip"
done

# Seconds taken by one command, run into an emptied folder after the disk has settled.
timed() {
  rm -rf "$WORK/out"
  mkdir "$WORK/out"
  sync
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 </dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 ))"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

tools=(brivel unzip bsdtar 7z)
run() {
  local tool=$1 level=$2
  case $tool in
    brivel) timed "$EXTRACT" -o -d "$WORK/out" "$WORK/corpus-$level.exe" ;;
    unzip) timed unzip -qo "$WORK/corpus-$level.zip" -d "$WORK/out" ;;
    bsdtar) timed bsdtar -xf "$WORK/corpus-$level.zip" -C "$WORK/out" ;;
    7z) timed 7z x -y -o"$WORK/out" "$WORK/corpus-$level.zip" ;;
  esac
}

echo "corpus: $(du -sb "$WORK/corpus" | cut -f1) bytes, $(find "$WORK/corpus" -type f | wc -l) files;" \
  "$ROUNDS rounds, times in ms (median)"
for level in 6 0; do
  # The extracted tree must be the same as unzip's before any time counts.
  rm -rf "$WORK/check" "$WORK/out" && mkdir "$WORK/out"
  "$EXTRACT" -o -d "$WORK/out" "$WORK/corpus-$level.exe" >/dev/null
  mv "$WORK/out" "$WORK/check"
  diff -r "$WORK/corpus" "$WORK/check" >/dev/null || { echo "brivel-extract output differs" >&2; exit 1; }
  rm -rf "$WORK/check"

  declare -A times=()
  for ((round = 0; round < ROUNDS; round++)); do
    for tool in "${tools[@]}"; do
      times[$tool]+="$(run "$tool" "$level") "
    done
  done
  name=$([ "$level" = 0 ] && echo "stored (zip -0)" || echo "deflated (zip -6)")
  declare -A med=()
  for tool in "${tools[@]}"; do med[$tool]=$(echo "${times[$tool]}" | tr ' ' '\n' | grep . | median); done
  printf '%-18s' "$name"
  for tool in "${tools[@]}"; do printf '  %s %6s' "$tool" "${med[$tool]}"; done
  echo
  printf '%-18s' "  ratio to unzip"
  for tool in "${tools[@]}"; do
    printf '  %s %6s' "$tool" "$(awk -v a="${med[$tool]}" -v b="${med[unzip]}" 'BEGIN { printf "%.2f", a / b }')"
  done
  echo
  unset times med
done
rm -rf "$WORK/out"
