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

# The table of the self-extractor under Wine, from the "windows" lines of the results in
# FILE: "windows BUILD PROGRAM SET WALL CPU WINESERVER_CPU X_SERVER_CPU" (ms, "-" where a
# figure does not apply) as bench_windows.py prints them. Per build that ran the
# self-extractor (PROGRAM sfx): the three programs on the corpus (SET corpus-6) and on the
# tiny archive (SET tiny), and the ratios that the goal is about, whole and with the tiny
# archive's times taken off both sides (what remains is the cost beyond a start). ROUNDS and
# TINY (what the tiny archive holds) go into the heading.
windows_table() {
  awk -v rounds="$2" -v tiny="$3" '
    $1 == "windows" { for (i = 5; i <= 8; i++) v[$2, $3, $4, i - 4] = $i
                      if ($3 == "sfx") ran[$2] = 1 }
    function num(x) { return x ~ /^[0-9]+(\.[0-9]+)?$/ }
    function ratio(a, b) { return num(a) && num(b) && b > 0 ? sprintf("%.2f", a / b) : "-" }
    function net(a, a0, b, b0) {
      return num(a) && num(a0) && num(b) && num(b0) && b - b0 > 0 ? sprintf("%.2f", (a - a0) / (b - b0)) : "-"
    }
    function row(name, c1, c2, c3, c4, c5, c6) {
      printf "| %-48s | %9s | %9s | %18s | %16s | %13s | %13s |\n", name, c1, c2, c3, c4, c5, c6
    }
    END {
      split("windows-x64 windows-x86 windows-x86-emulated windows-x64-emulated", builds, " ")
      label["windows-x64"] = "64-bit (x64), under wine64"
      label["windows-x86"] = "32-bit (x86), under Wine"
      label["windows-x86-emulated"] = "32-bit (x86), EMULATED PC (compare within)"
      label["windows-x64-emulated"] = "64-bit (x64), EMULATED PC (compare within)"
      split("sfx engine native", programs, " ")
      name["sfx"] = "self-extractor /auto, dialog and Meter on Xvfb"
      name["engine"] = "brivel-extract for Windows (no window)"
      name["native"] = "brivel-extract, native"
      for (k = 1; k <= 4; k++) {
        b = builds[k]
        if (!(b in ran)) continue
        if (!printed++) {
          print ""
          print "The self-extractor under Wine (/auto), brivel-extract for Windows (the same engine, no"
          print "window) under the same Wine, and the native brivel-extract, on the same file: the zip -6"
          print "corpus, and a tiny archive (" tiny ") whose times are the fixed cost of a start. Medians"
          print "of " rounds " rounds, the programs interleaved in each. Goal: self-extractor / Windows engine"
          print "at most 1.2, in wall and in CPU time. CPU: user + system time of the program'"'"'s own"
          print "process; the wineserver'"'"'s and the X server'"'"'s during the run beside it (in steps of a"
          print "clock tick); Wine'"'"'s other processes (explorer.exe, services.exe, ...) counted nowhere."
        }
        print ""
        row(label[b], "wall, ms", "CPU, ms", "wineserver CPU, ms", "X server CPU, ms", "tiny wall, ms", "tiny CPU, ms")
        printf "|%s|%s|%s|%s|%s|%s|%s|\n", "--------------------------------------------------",
          "-----------", "-----------", "--------------------", "------------------", "---------------", "---------------"
        for (p = 1; p <= 3; p++)
          row(name[programs[p]], v[b, programs[p], "corpus-6", 1], v[b, programs[p], "corpus-6", 2],
              v[b, programs[p], "corpus-6", 3], v[b, programs[p], "corpus-6", 4],
              v[b, programs[p], "tiny", 1], v[b, programs[p], "tiny", 2])
        for (c = 1; c <= 2; c++) {
          whole[c] = ratio(v[b, "sfx", "corpus-6", c], v[b, "engine", "corpus-6", c])
          start[c] = ratio(v[b, "sfx", "tiny", c], v[b, "engine", "tiny", c])
          beyond[c] = net(v[b, "sfx", "corpus-6", c], v[b, "sfx", "tiny", c],
                          v[b, "engine", "corpus-6", c], v[b, "engine", "tiny", c])
          wine[c] = ratio(v[b, "engine", "corpus-6", c], v[b, "native", "corpus-6", c])
          winestart[c] = ratio(v[b, "engine", "tiny", c], v[b, "native", "tiny", c])
        }
        row("self-extractor / Windows engine", whole[1], whole[2], "", "", start[1], start[2])
        row("  the same, the tiny archive'"'"'s times taken off", beyond[1], beyond[2], "", "", "", "")
        row("Windows engine / native", wine[1], wine[2], "", "", winestart[1], winestart[2])
      }
    }' "$1"
}

# The builder benches' common start (bench_make.sh, bench_large.sh): BUILD (the folder
# given, else ROOT/build), WORK, MAKE and STUB, checked to be there, the commands named
# after the folder checked too, and TREE, the builder corpus, made once.
builder_bench_start() {
  local build=$1 f tool
  shift
  BUILD=$(cd "${build:-$ROOT/build}" && pwd)
  WORK=$BUILD/bench
  MAKE=$BUILD/tools/make/brivel-make
  STUB=$BUILD/win32/brivel-sfx.exe
  for f in "$MAKE" "$STUB"; do
    [ -e "$f" ] || bench_fail "missing $f: build first (cmake --build build)"
  done
  for tool in "$@"; do
    command -v "$tool" >/dev/null || bench_fail "missing $tool (scripts/setup.sh installs it)"
  done
  TREE=$WORK/builder-tree
  [ -d "$TREE" ] || sh "$ROOT/bench/make_corpus.sh" --builder "$TREE" >&2
}
