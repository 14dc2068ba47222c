# The helpers of bench/bench.sh, sourced by it and by tests/bench/test_bench_lib.py: the
# tools' command lines, a checked run, and the total of calls in strace's table. They read
# WORK (the corpus and its archives), OUT (the output folder, emptied before every run) and
# EXTRACT (brivel-extract); a peer's program can be replaced by BENCH_UNZIP, BENCH_BSDTAR,
# BENCH_7Z, and brivel-extract by BENCH_BRIVEL (BENCH_UNZIP=false shows a failing peer
# stopping the bench).

bench_fail() {
  echo "bench: $*" >&2
  exit 1
}

# The command line of TOOL extracting the archive of zip level LEVEL into $OUT, into CMD.
command_of() {
  local tool=$1 level=$2
  case $tool in
    brivel) CMD=("${BENCH_BRIVEL:-$EXTRACT}" -o -d "$OUT" "$WORK/corpus-$level.exe") ;;
    unzip) CMD=("${BENCH_UNZIP:-unzip}" -qo "$WORK/corpus-$level.zip" -d "$OUT") ;;
    bsdtar) CMD=("${BENCH_BSDTAR:-bsdtar}" -xf "$WORK/corpus-$level.zip" -C "$OUT") ;;
    7z) CMD=("${BENCH_7Z:-7z}" x -y -o"$OUT" "$WORK/corpus-$level.zip") ;;
    *) bench_fail "no such tool: $tool" ;;
  esac
}

# Runs TOOL on the archive of LEVEL into an emptied $OUT, behind the words that follow
# (strace and its options, or nothing), and puts its milliseconds in RUN_MS. A run that
# does not end with 0, or whose output is not exactly the corpus, stops the bench: a failed
# run must never become a figure. The comparison comes after the clock stops.
run_checked() {
  local tool=$1 level=$2 status=0 start end
  shift 2
  command_of "$tool" "$level"
  local archive=corpus-$level.zip
  [ "$tool" != brivel ] || archive=corpus-$level.exe
  rm -rf "$OUT"
  mkdir "$OUT"
  start=$(date +%s%N)
  "$@" "${CMD[@]}" >"$OUT.log" 2>&1 </dev/null || status=$?
  end=$(date +%s%N)
  RUN_MS=$(((end - start) / 1000000))
  if [ "$status" != 0 ]; then
    bench_fail "$tool (${CMD[0]}) failed on $archive${1:+ under $1} with exit status $status:" \
      "$(tail -c 600 "$OUT.log")"
  fi
  if ! diff -r -q "$WORK/corpus" "$OUT" >"$OUT.log" 2>&1; then
    bench_fail "$tool (${CMD[0]}) ended with 0 on $archive${1:+ under $1}, but its output" \
      "differs from the corpus:" "$(head -c 600 "$OUT.log")"
  fi
}

# The calls of the total row of the table that `strace -c` wrote to FILE, into CALLS. The
# columns are found by their names: the dashes under the header line mark each column's
# extent, and the header's words within it name it. Counting fields would go wrong where a
# column is blank (errors, when there were none) or the columns come in another order.
strace_calls() {
  local file=$1 tool=$2
  CALLS=$(awk '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    !ncols && /^-+( +-+)*$/ && NR > 1 {
      for (at = 1; match(substr($0, at), /-+/); at += RSTART + RLENGTH - 1) {
        ncols++; start[ncols] = at + RSTART - 1; width[ncols] = RLENGTH
        name = trim(substr(header, start[ncols], width[ncols]))
        if (name == "calls") calls = ncols
        if (name == "syscall") syscall = ncols
      }
      width[ncols] = 1000  # the last column runs to the end of the line
      next
    }
    !ncols { header = $0; next }
    calls && syscall && trim(substr($0, start[syscall], width[syscall])) == "total" {
      print trim(substr($0, start[calls], width[calls])); exit
    }' "$file" 2>/dev/null) || true
  if ! [[ $CALLS =~ ^[0-9]+$ ]]; then
    bench_fail "no total in a \"calls\" column of strace's table for $tool ($file):" \
      "$(head -c 300 "$file" 2>/dev/null)"
  fi
}
