#!/bin/bash
# The benchmark: one table with everything, measured in one run on this machine.
#  - extraction of a ~200 MB corpus (make_corpus.sh) zipped with Info-ZIP zip -6 and -0:
#    brivel-extract (on the archive made into a self-extractor) against Info-ZIP unzip,
#    bsdtar and 7-Zip, each into an emptied folder on a tmpfs, runs alternating between the
#    tools; medians and their ratios to unzip;
#  - system calls per extracted file, counted with strace, for every tool;
#  - inflate and CRC-32 against zlib on the same data (bench_inflate.cpp), inflate also
#    with the 32-bit stub's bit buffer in a native build;
#  - the engine as the stubs hold it: brivel-extract built for Windows, 32-bit and 64-bit,
#    under Wine on the same archives (bench_windows.py); the 32-bit build where this machine
#    runs 32-bit code, decided by trying, else in the emulated PC of the Wine tests, beside
#    the 64-bit build there (an emulated row: its times compare only with each other);
#  - per Windows build, the self-extractor itself, unattended (/auto) with its dialog and
#    Meter on a virtual display, against brivel-extract for Windows under the same Wine and
#    the native brivel-extract, on the same file in the same rounds: wall and CPU time, on
#    the zip -6 corpus and on a tiny archive whose times show the fixed cost of a start;
#  - the builders: brivel-make packing a folder of about 12 MB against zip -9 and 7-Zip's
#    strongest ZIP, size and time (bench_make.sh, which also runs alone).
# A program, not a test: nothing here passes or fails on time. But no figure comes from a
# failed or wrong run: every run of every tool, timed or under strace, here or under Wine,
# must end with 0 and leave exactly the corpus, else the bench stops and names the tool.
# Usage: bench/bench.sh [--no32] [--no-windows] [build folder]
#   --no32: behave as a machine that runs no 32-bit code (BRIVEL_WINE_NO32=1): the 64-bit
#   Windows build alone; --no-windows: no Windows builds at all. BENCH_ROUNDS (default 5)
#   sets the rounds; BENCH_OUT a folder for the extracted files (default: a new folder in
#   /dev/shm when that is a tmpfs); BENCH_WINE_ROUNDS (default 5) the rounds under Wine;
#   BENCH_UNZIP, BENCH_BSDTAR, BENCH_7Z and BENCH_BRIVEL replace a tool's program
#   (bench/bench_lib.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/bench_lib.sh"
WINDOWS=1
while [ $# -gt 0 ]; do
  case $1 in
    --no32) export BRIVEL_WINE_NO32=1 ;;
    --no-windows) WINDOWS= ;;
    *) break ;;
  esac
  shift
done
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${BENCH_ROUNDS:-5}
WORK=$BUILD/bench
EXTRACT=$BUILD/brivel-extract
MAKE=$BUILD/tools/make/brivel-make
STUB=$BUILD/win32/brivel-sfx.exe
STUB64=$BUILD/win64/brivel-sfx64.exe
WINE_ROUNDS=${BENCH_WINE_ROUNDS:-5}
for f in "$EXTRACT" "$MAKE" "$STUB" ${WINDOWS:+"$STUB64"}; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build build)" >&2; exit 2; }
done
for tool in zip "${BENCH_UNZIP:-unzip}" "${BENCH_BSDTAR:-bsdtar}" "${BENCH_7Z:-7z}" strace; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install zip unzip libarchive-tools p7zip-full strace)" >&2; exit 2; }
done
mkdir -p "$WORK"
if [ -z "${BENCH_OUT:-}" ]; then
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then BENCH_OUT=$(mktemp -d /dev/shm/brivel-bench.XXXXXX)
  else BENCH_OUT=$(mktemp -d "$WORK/out.XXXXXX"); fi
  trap 'rm -rf "$BENCH_OUT"' EXIT
fi
OUT=$BENCH_OUT/out
RESULTS=$WORK/results.txt
: >"$RESULTS"

if [ ! -d "$WORK/corpus" ]; then
  sh "$ROOT/bench/make_corpus.sh" "$WORK/corpus"
fi
FILES=$(find "$WORK/corpus" -type f | wc -l)
for level in 6 0; do
  if [ ! -f "$WORK/corpus-$level.zip" ]; then
    (cd "$WORK/corpus" && zip -q -r -"$level" "$WORK/corpus-$level.zip" .)
  fi
  "$MAKE" --stub "$STUB" -o "$WORK/corpus-$level.exe" "$WORK/corpus-$level.zip"
  # The 64-bit build runs a self-extractor with the 64-bit stub, of the same archive.
  [ -z "$WINDOWS" ] || "$MAKE" --stub "$STUB64" -o "$WORK/corpus-$level-x64.exe" "$WORK/corpus-$level.zip"
done
if [ -n "$WINDOWS" ]; then
  # A tiny archive: its times under Wine are the fixed cost of a start, apart from the
  # cost per megabyte.
  rm -rf "$WORK/tiny" "$WORK/tiny.zip"
  mkdir -p "$WORK/tiny/docs"
  echo "Brivel bench: the tiny archive." >"$WORK/tiny/readme.txt"
  seq 1 2000 >"$WORK/tiny/docs/numbers.txt"
  seq -f 'note %g of the tiny archive' 1 200 >"$WORK/tiny/docs/notes.txt"
  (cd "$WORK/tiny" && zip -q -r -6 "$WORK/tiny.zip" .)
  "$MAKE" --stub "$STUB" -o "$WORK/tiny.exe" "$WORK/tiny.zip"
  "$MAKE" --stub "$STUB64" -o "$WORK/tiny-x64.exe" "$WORK/tiny.zip"
  TINY="$(find "$WORK/tiny" -type f | wc -l) files, $(($(du -sb "$WORK/tiny" | cut -f1) / 1000)) kB"
fi

tools=(brivel unzip bsdtar 7z)

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for level in 6 0; do
  echo "zip -$level: $ROUNDS rounds of ${tools[*]}, each run's output compared with the corpus" >&2
  declare -A times=()
  for ((round = 0; round < ROUNDS; round++)); do
    order=("${tools[@]}")
    # Every tool goes first in turn.
    for ((i = 0; i < round % ${#tools[@]}; i++)); do order=("${order[@]:1}" "${order[0]}"); done
    for tool in "${order[@]}"; do
      run_checked "$tool" "$level"
      times[$tool]+="$RUN_MS "
    done
  done
  for tool in "${tools[@]}"; do
    echo "extract $level $tool $(echo "${times[$tool]}" | tr ' ' '\n' | grep . | median)" >>"$RESULTS"
  done
  unset times

  for tool in "${tools[@]}"; do
    run_checked "$tool" "$level" strace -f -c -o "$BENCH_OUT/strace.txt"
    strace_calls "$BENCH_OUT/strace.txt" "$tool"
    echo "syscalls $level $tool $CALLS" >>"$RESULTS"
  done
done
rm -rf "$OUT" "$OUT.log"

echo "inflate and CRC-32 against zlib" >&2
sh "$ROOT/bench/bench_inflate.sh" "$BUILD" 100 "$((ROUNDS * 2 + 1))" | grep '^RESULT' | sed 's/^RESULT //' >>"$RESULTS"
HOLD32=1 sh "$ROOT/bench/bench_inflate.sh" "$BUILD" 100 "$((ROUNDS * 2 + 1))" |
  sed -n 's/^RESULT inflate /inflate-hold32 /p' >>"$RESULTS"

if [ -n "$WINDOWS" ]; then
  echo "the Windows builds under Wine: $WINE_ROUNDS rounds, every run's output compared with the corpus" >&2
  python3 "$ROOT/bench/bench_windows.py" "$BUILD" "$BENCH_OUT" "$WINE_ROUNDS" \
    --sfx tiny "$WORK/tiny" "$WORK/tiny.exe" "$WORK/tiny-x64.exe" \
    --sfx corpus-6 "$WORK/corpus" "$WORK/corpus-6.exe" "$WORK/corpus-6-x64.exe" \
    --engine corpus-0 "$WORK/corpus" "$WORK/corpus-0.exe" "$WORK/corpus-0-x64.exe" |
    sed 's/^RESULT /windows /; s/^SKIP /skip /' >>"$RESULTS"
else
  echo "skip windows-x64 --no-windows" >>"$RESULTS"
  echo "skip windows-x86 --no-windows" >>"$RESULTS"
fi

# The table.
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
awk -v cpu="$cpu" -v files="$FILES" -v rounds="$ROUNDS" -v bytes="$(du -sb "$WORK/corpus" | cut -f1)" '
  $1 == "extract" { t[$2, $3] = $4 }
  $1 == "syscalls" { s[$2, $3] = $4 }
  $1 ~ /^(inflate|inflate-hold32|crc|crc-tables)$/ { r[$1] = $4; ours[$1] = $2; zlib[$1] = $3; how[$1] = $5 }
  $1 == "windows" { w[$2, $3, $4] = $5 }  # wall ms of build, program, set
  $1 == "skip" { a = $2; sub(/^windows-/, "", a); $1 = $2 = ""; sub(/^ +/, "")
                  gsub(/runs no x86 code/, "runs no 32-bit code"); skip[a] = $0 }
  function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
  END {
    printf "Brivel benchmark on %s: corpus of %.1f MB in %d files; medians of %d rounds\n", cpu, bytes / 1e6, files, rounds
    printf "\n| %-50s | %14s | %14s | %14s | %14s |\n", "", "brivel", "unzip", "bsdtar", "7z"
    printf "|%s|%s|%s|%s|%s|\n", "----------------------------------------------------", "----------------", "----------------", "----------------", "----------------"
    split("brivel unzip bsdtar 7z", tool, " ")
    for (k = 0; k < 2; k++) {
      level = k ? 0 : 6
      name = level == 0 ? "zip -0 (stored)" : "zip -6 (deflated)"
      printf "| %-50s |", name ": extraction, ms"
      for (i = 1; i <= 4; i++) printf " %14s |", t[level, tool[i]]
      printf "\n| %-50s |", name ": time x unzip"
      for (i = 1; i <= 4; i++) printf " %14s |", ratio(t[level, tool[i]], t[level, "unzip"])
      printf "\n| %-50s |", name ": system calls per file (strace)"
      for (i = 1; i <= 4; i++) printf " %14s |", files ? sprintf("%.1f", s[level, tool[i]] / files) : "-"
      printf "\n"
    }
    printf "| %-50s | %14s | %14s | %14s | %14s |\n", "inflate (level 6 stream), time x zlib", ratio(r["inflate"], 1), "zlib 1.00", "", ""
    printf "| %-50s | %14s | %14s | %14s | %14s |\n", "inflate, 32-bit bit buffer (x86 stub), time x zlib", ratio(r["inflate-hold32"], 1), "zlib 1.00", "", ""
    printf "| %-50s | %14s | %14s | %14s | %14s |\n", "CRC-32 (" how["crc"] "), time x zlib", ratio(r["crc"], 1), "zlib 1.00", "", ""
    printf "| %-50s | %14s | %14s | %14s | %14s |\n", "CRC-32 (tables alone), time x zlib", ratio(r["crc-tables"], 1), "zlib 1.00", "", ""
    for (k = 0; k < 2; k++) {
      arch = k ? "x86" : "x64"
      label = k ? "brivel-extract for Windows, x86, Wine" : "brivel-extract for Windows, x64, wine64"
      if (arch == "x86" && ("windows-x86-emulated", "engine", "corpus-6") in w) {
        # Emulated times say nothing of the real speed: compared only with each other.
        for (j = 0; j < 2; j++) {
          level = j ? 0 : 6
          v = w["windows-x86-emulated", "engine", "corpus-" level]
          printf "| %-50s | %-65s |\n", "brivel-extract for Windows, x86, EMULATED, zip -" level,
            v " ms emulated; x " ratio(v, w["windows-x64-emulated", "engine", "corpus-" level]) " the 64-bit build there"
        }
        continue
      }
      if (arch in skip) {
        printf "| %-50s | %-65s |\n", label, "skipped: " skip[arch]
        continue
      }
      for (j = 0; j < 2; j++) {
        level = j ? 0 : 6
        v = w["windows-" arch, "engine", "corpus-" level]
        extra = ""
        if (arch == "x86" && w["windows-x64", "engine", "corpus-" level] > 0)
          extra = "; x " ratio(v, w["windows-x64", "engine", "corpus-" level]) " the 64-bit build"
        if (arch == "x64") extra = "; x " ratio(v, t[level, "brivel"]) " the native brivel-extract"
        printf "| %-50s | %-65s |\n", label ", zip -" level, v " ms" extra
      }
    }
  }' "$RESULTS"
[ -z "$WINDOWS" ] || windows_table "$RESULTS" "$WINE_ROUNDS" "$TINY"

# The builders, on a tree of their own, in as many rounds.
BENCH_ROUNDS=$ROUNDS bash "$ROOT/bench/bench_make.sh" "$BUILD"
