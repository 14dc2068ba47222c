#!/bin/sh
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang, libFuzzer, ASan and UBSan in
# BUILD/fuzz, then runs each for FUZZ_SECONDS: first over every input of its seed corpus
# fuzz/corpus/<name> and of what earlier runs found, then on inputs made from them.
# Usage: fuzz/run.sh [build folder]   (default: build; FUZZ_SECONDS default 30)
# New inputs found while running go to BUILD/fuzz/corpus/<name>, not into the repository;
# after each run that folder keeps only the inputs that add coverage.
# A target fails on a crash, a leak, a timeout, running out of memory or any sanitizer
# report, and when the time ran out before it went past its corpus.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$ROOT/build}}
OUT=$BUILD/fuzz
SECONDS_EACH=${FUZZ_SECONDS:-30}
"$ROOT/fuzz/build.sh" "$OUT" sanitize

# The count of runs on libFuzzer's line of the given stage (INITED: the corpus has run);
# 0 when there is none.
Runs() {
  runs=$(sed -n "s/^#\([0-9]*\)	$1 .*/\1/p" "$2" | tail -1)
  echo "${runs:-0}"
}

status=0
for target in "$ROOT"/fuzz/*_fuzz.cpp; do
  name=$(basename "$target" .cpp)
  name=${name%_fuzz}
  echo "== fuzz target $name (${SECONDS_EACH}s)"
  mkdir -p "$OUT/corpus/$name"
  log="$OUT/$name.log"
  # Leaks are checked too: every table and buffer a run makes must be released.
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1" \
       "$OUT/${name}_fuzz" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
       -artifact_prefix="$OUT/${name}-" -print_final_stats=1 \
       "$OUT/corpus/$name" "$ROOT/fuzz/corpus/$name" >"$log" 2>&1; then
    echo "fuzz target $name FAILED; see $log and $OUT/${name}-*"
    tail -30 "$log"
    status=1
  elif grep -qE '(ERROR|WARNING): [A-Za-z]*Sanitizer|runtime error:' "$log"; then
    echo "fuzz target $name FAILED: a sanitizer report; see $log"
    grep -m5 -A10 -E '(ERROR|WARNING): [A-Za-z]*Sanitizer|runtime error:' "$log"
    status=1
  elif [ "$(Runs DONE "$log")" -le "$(Runs INITED "$log")" ]; then
    echo "fuzz target $name FAILED: the time ran out before it went past its corpus; see $log"
    status=1
  else
    # Coverage after the corpus, then at the end.
    grep -m1 'INITED' "$log"
    grep -E '^#[0-9]+	DONE' "$log" | tail -1
    grep -E 'stat::number_of_executed_units' "$log"
    # What was found is cut down to the inputs that cover something the others do not, so
    # that running it stays short however many runs came before.
    rm -rf "$OUT/corpus/$name.merged"
    mkdir "$OUT/corpus/$name.merged"
    if "$OUT/${name}_fuzz" -merge=1 "$OUT/corpus/$name.merged" "$OUT/corpus/$name" >"$OUT/$name.merge.log" 2>&1; then
      rm -rf "$OUT/corpus/$name"
      mv "$OUT/corpus/$name.merged" "$OUT/corpus/$name"
    fi
  fi
done
exit $status
