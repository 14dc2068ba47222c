#!/bin/bash
# The builders compared: brivel-make packing a folder against Info-ZIP zip -9 and 7-Zip's
# strongest ZIP (-mx=9) on the same tree of about 12 MB of headers and programs
# (make_corpus.sh --builder), runs alternating between the tools, each going first in
# turn. Per tool: the output's size and its ratio to zip -9's, the median build time and
# its ratio to zip -9's, and the median CPU time (user and system, all threads) beside it.
# brivel-make's output is a whole self-extractor: its size is shown whole and without the
# stub and options block in front of the archive (what zip and 7z write), and the ratios
# are given for both. brivel-make runs at its default (level 12,
# one thread per processor), on one thread (BRIVEL_MAKE_THREADS=1) and at --level 10; the
# files of every run must be the same for the same level whatever the threads.
# A program, not a test: nothing here passes or fails on time, but no figure comes from a
# failed or wrong run: every output must unpack to exactly the tree (unzip, after the clock
# stops), else the bench stops and names the tool.
# Usage: bench/bench_make.sh [build folder]; BENCH_ROUNDS (default 5) sets the rounds.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/bench_lib.sh"
builder_bench_start "${1:-}" zip unzip 7z python3
ROUNDS=${BENCH_ROUNDS:-5}
OUT=$(mktemp -d "$WORK/make-out.XXXXXX")
trap 'rm -rf "$OUT"' EXIT

tools=(brivel brivel-1-thread brivel-level-10 zip 7z)

# The command of TOOL writing FILE from the tree, into CMD, and the folder to run it in.
make_command() {
  local tool=$1 file=$2
  case $tool in
    brivel) CMD=(env -u BRIVEL_MAKE_THREADS "$MAKE" --stub "$STUB" -o "$file" "$TREE") ;;
    brivel-1-thread) CMD=(env BRIVEL_MAKE_THREADS=1 "$MAKE" --stub "$STUB" -o "$file" "$TREE") ;;
    brivel-level-10) CMD=(env -u BRIVEL_MAKE_THREADS "$MAKE" --stub "$STUB" --level 10 -o "$file" "$TREE") ;;
    zip) CMD=(zip -q -9 -r "$file" .) ;;
    7z) CMD=(7z a -tzip -mx=9 "$file" .) ;;
  esac
}

output_of() {
  case $1 in
    brivel*) echo "$OUT/$1.exe" ;;
    *) echo "$OUT/$1.zip" ;;
  esac
}

declare -A times=() cpu=()
for ((round = 0; round < ROUNDS; round++)); do
  order=("${tools[@]}")
  for ((i = 0; i < round % ${#tools[@]}; i++)); do order=("${order[@]:1}" "${order[0]}"); done
  echo "builders: round $((round + 1)) of $ROUNDS: ${order[*]}" >&2
  for tool in "${order[@]}"; do
    file=$(output_of "$tool")
    rm -f "$file"
    make_command "$tool" "$file"
    status=0
    TIMEFORMAT='%3R %3U %3S'
    { time (cd "$TREE" && "${CMD[@]}" >"$OUT/log" 2>&1 </dev/null); } 2>"$OUT/time" || status=$?
    [ "$status" = 0 ] || bench_fail "$tool failed with exit status $status: $(tail -c 600 "$OUT/log")"
    rm -rf "$OUT/unpacked"
    if ! unzip -q "$file" -d "$OUT/unpacked" >"$OUT/log" 2>&1 ||
       ! diff -r -q "$TREE" "$OUT/unpacked" >"$OUT/log" 2>&1; then
      bench_fail "$tool ended with 0, but its output does not unpack to the tree: $(head -c 600 "$OUT/log")"
    fi
    read -r wall user system <"$OUT/time"
    times[$tool]+="$(awk -v t="$wall" 'BEGIN { printf "%d", t * 1000 }') "
    cpu[$tool]+="$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000 }') "
  done
  cmp -s "$(output_of brivel)" "$(output_of brivel-1-thread)" ||
    bench_fail "brivel-make wrote other bytes on one thread than on $(nproc)"
done

median() {
  tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The size of the archive inside a self-extractor: from its first local header on.
archive_size() {
  python3 -c 'import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(os.path.getsize(sys.argv[1]) - min(i.header_offset for i in z.infolist()))' "$1"
}

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
{
  for tool in "${tools[@]}"; do
    file=$(output_of "$tool")
    whole=$(stat -c %s "$file")
    archive=$whole
    case $tool in brivel*) archive=$(archive_size "$file") ;; esac
    echo "$tool $whole $archive $(echo "${times[$tool]}" | median) $(echo "${cpu[$tool]}" | median)"
  done
} | awk -v cpu="$cpu" -v cores="$(nproc)" -v rounds="$ROUNDS" -v bytes="$(du -sb "$TREE" | cut -f1)" \
    -v files="$(find "$TREE" -type f | wc -l)" '
  { whole[$1] = $2; archive[$1] = $3; ms[$1] = $4; cputime[$1] = $5; order[++n] = $1 }
  END {
    label["brivel"] = "brivel-make (level 12, " cores " threads)"
    label["brivel-1-thread"] = "brivel-make (level 12, 1 thread)"
    label["brivel-level-10"] = "brivel-make --level 10 (" cores " threads)"
    label["zip"] = "zip -9 -r"
    label["7z"] = "7z a -tzip -mx=9"
    printf "\nBuilders on %s (%d processors): a tree of %.1f MB in %d files; medians of %d rounds\n",
      cpu, cores, bytes / 1e6, files, rounds
    printf "Goals for brivel-make: size at most 0.97 x zip -9, time at most zip -9.\n\n"
    printf "| %-40s | %12s | %12s | %14s | %9s | %9s | %9s |\n", "", "size, bytes", "archive only",
      "size x zip -9", "time, ms", "x zip -9", "CPU, ms"
    printf "|%s|%s|%s|%s|%s|%s|%s|\n", "------------------------------------------", "--------------",
      "--------------", "----------------", "-----------", "-----------", "-----------"
    for (i = 1; i <= n; i++) {
      t = order[i]
      ratio = sprintf("%.3f", whole[t] / whole["zip"])
      if (archive[t] != whole[t]) ratio = ratio sprintf(" (%.3f)", archive[t] / whole["zip"])
      printf "| %-40s | %12d | %12d | %14s | %9d | %9.2f | %9d |\n", label[t], whole[t], archive[t], ratio, ms[t],
        ms[t] / ms["zip"], cputime[t]
    }
    print "\n(in brackets: the archive alone, without the self-extractor'"'"'s stub and options block;"
    print "CPU: user and system time of the tool and its threads, median)"
  }'
