#!/usr/bin/env python3
"""The bench's guards and tables on small cases, without running the bench: the total of
calls read from strace's table by the columns' names; a run of any tool that fails or writes
other files than the corpus stopping the bench with the tool's name; the table of the
self-extractor under Wine (bench/bench_lib.sh); and the pieces of bench/bench_windows.py that
read the command line, the servers' CPU time and the emulated PC's results."""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIB = os.path.join(ROOT, "bench", "bench_lib.sh")
_spec = importlib.util.spec_from_file_location("bench_windows",
                                               os.path.join(ROOT, "bench", "bench_windows.py"))
bench_windows = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench_windows)
TABLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "strace")


def shell(script, env=None):
    """Runs SCRIPT after the helpers are sourced, under the bench's own shell options."""
    return subprocess.run(["bash", "-c", 'set -euo pipefail; . "$0"; ' + script, LIB],
                          env=dict(os.environ, **(env or {})), capture_output=True, text=True,
                          timeout=60)


class StraceTable(unittest.TestCase):
    def calls(self, path):
        return shell('strace_calls "$1" unzip; echo "calls=$CALLS"; echo going on'.replace("$1", path))

    def test_recorded_tables(self):
        # Tables written by `strace -c` (6.1): a run with -f over several processes; one
        # without errors, whose blank errors column put the average time where the old
        # field count looked (6 instead of 26); and columns chosen and ordered by -U.
        for name, calls in [("unzip-follow-forks.txt", 92), ("no-errors.txt", 26),
                            ("columns-reordered.txt", 29)]:
            with self.subTest(name):
                r = self.calls(os.path.join(TABLES, name))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"calls={calls}\ngoing on\n")

    def test_tables_without_a_count_stop_the_bench(self):
        def recorded(name):
            with open(os.path.join(TABLES, name)) as f:
                return f.read()
        whole = recorded("unzip-follow-forks.txt")
        lines = whole.splitlines(keepends=True)
        cases = {
            "no-calls-column": recorded("no-calls-column.txt"),
            "empty": "",
            "cut before the total": "".join(lines[:-2]),
            "strace's own error": "strace: exec: No such file or directory\n",
            "total row without a number": whole.replace("        92         8 total",
                                                        "         -         8 total"),
        }
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in cases.items():
                with self.subTest(name):
                    path = os.path.join(tmp, "table.txt")
                    with open(path, "w") as f:
                        f.write(text)
                    r = self.calls(path)
                    self.assertEqual(r.returncode, 1)
                    self.assertNotIn("going on", r.stdout)
                    self.assertIn('bench: no total in a "calls" column of strace\'s table for unzip',
                                  r.stderr)

    def test_missing_file_stops_the_bench(self):
        r = self.calls("/nonexistent/strace.txt")
        self.assertEqual(r.returncode, 1)
        self.assertIn("for unzip (/nonexistent/strace.txt)", r.stderr)


# A stand-in for every tool: copies the corpus into $OUT, then does what FAKE says.
FAKE = """#!/bin/sh
cp -R "$WORK/corpus/." "$OUT"
case $FAKE in
  exit3) echo "cannot read the archive" >&2; exit 3 ;;
  drop) rm "$OUT/sub/data.bin" ;;
  extra) echo more > "$OUT/sub/more.txt" ;;
  byte) printf 'X' | dd of="$OUT/sub/data.bin" bs=1 seek=100 conv=notrunc 2>/dev/null ;;
  folder) rmdir "$OUT/empty" ;;
esac
"""


class CheckedRuns(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="brivel-bench-test-")
        self.addCleanup(shutil.rmtree, self.work)
        corpus = os.path.join(self.work, "corpus")
        os.makedirs(os.path.join(corpus, "sub"))
        os.makedirs(os.path.join(corpus, "empty"))
        with open(os.path.join(corpus, "a.txt"), "w") as f:
            f.write("hello\n")
        with open(os.path.join(corpus, "sub", "data.bin"), "wb") as f:
            f.write(bytes(range(256)) * 8)
        self.fake = os.path.join(self.work, "fake-tool")
        with open(self.fake, "w") as f:
            f.write(FAKE)
        os.chmod(self.fake, 0o755)
        self.env = {"WORK": self.work, "OUT": os.path.join(self.work, "out"),
                    "EXTRACT": self.fake, "BENCH_BRIVEL": self.fake, "BENCH_UNZIP": self.fake,
                    "BENCH_BSDTAR": self.fake, "BENCH_7Z": self.fake}

    def run_tool(self, tool, fake="", prefix="", **more):
        script = f'export OUT WORK; run_checked {tool} 6 {prefix}; echo "ms=$RUN_MS"'
        return shell(script, dict(self.env, FAKE=fake, **more))

    def test_a_sound_run_gives_its_time(self):
        for tool in ("brivel", "unzip", "bsdtar", "7z"):
            with self.subTest(tool):
                r = self.run_tool(tool)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout, r"^ms=\d+\n$")

    def test_failed_or_wrong_runs_stop_the_bench_naming_the_tool(self):
        cases = [  # tool, what the stand-in does, what the message says
            ("unzip", "exit3", ["unzip (", "failed on corpus-6.zip with exit status 3",
                                "cannot read the archive"]),
            ("brivel", "exit3", ["brivel (", "failed on corpus-6.exe with exit status 3"]),
            ("bsdtar", "drop", ["bsdtar (", "its output differs from the corpus", "data.bin"]),
            ("7z", "extra", ["7z (", "differs from the corpus", "Only in", "more.txt"]),
            ("unzip", "byte", ["unzip (", "differs from the corpus", "data.bin differ"]),
            ("bsdtar", "folder", ["bsdtar (", "differs from the corpus", "empty"]),
        ]
        for tool, fake, words in cases:
            with self.subTest(tool=tool, fake=fake):
                r = self.run_tool(tool, fake)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, "")
                self.assertTrue(r.stderr.startswith(f"bench: {tool} ("), r.stderr)
                for word in words:
                    self.assertIn(word, r.stderr)

    def test_a_peer_pointed_at_false(self):
        r = self.run_tool("unzip", BENCH_UNZIP="false")
        self.assertEqual(r.returncode, 1)
        self.assertIn("bench: unzip (false) failed on corpus-6.zip with exit status 1", r.stderr)

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    def test_runs_under_strace_are_checked_too(self):
        table = os.path.join(self.work, "strace.txt")
        prefix = f"strace -f -c -o {table}"
        r = self.run_tool("unzip", prefix=prefix)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = shell(f'strace_calls {table} unzip; echo "$CALLS"')
        self.assertGreater(int(r.stdout), 10)
        for fake, words in [("exit3", "with exit status 3"), ("drop", "differs from the corpus")]:
            with self.subTest(fake):
                r = self.run_tool("unzip", fake, prefix=prefix)
                self.assertEqual(r.returncode, 1)
                self.assertIn("on corpus-6.zip under strace", r.stderr)
                self.assertIn(words, r.stderr)


# Results as bench_windows.py prints them (through bench.sh's "windows " prefix): build,
# program, set, then wall, CPU, wineserver CPU and X server CPU in ms.
RESULTS = """extract 6 brivel 1000
windows windows-x64 sfx tiny 300 160 80 10
windows windows-x64 engine tiny 200 80 40 0
windows windows-x64 native tiny 10 8 - -
windows windows-x64 sfx corpus-6 2300 1360 500 30
windows windows-x64 engine corpus-6 2000 1080 420 0
windows windows-x64 native corpus-6 500 480 - -
windows windows-x64 engine corpus-0 1500 700 300 0
skip windows-x86 this machine runs no x86 code
"""


class WindowsTable(unittest.TestCase):
    def table(self, results):
        """The rows of windows_table's output: {build's label: {row's first cell: cells}}."""
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write(results)
            f.flush()
            r = shell(f'windows_table {f.name} 5 "3 files, 9 kB"')
        self.assertEqual(r.returncode, 0, r.stderr)
        blocks, rows = {}, None
        for line in r.stdout.splitlines():
            cells = [c.strip() for c in line.strip("|").split("|")]
            if not line.startswith("|") or cells[0].startswith("---"):
                continue
            if cells[1] == "wall, ms":
                rows = blocks[cells[0]] = {}
            else:
                rows[cells[0]] = cells[1:]
        return r.stdout, blocks

    def test_ratios_whole_and_beyond_a_start(self):
        text, blocks = self.table(RESULTS)
        self.assertIn("3 files, 9 kB", text)
        self.assertIn("Medians\nof 5 rounds", text)
        self.assertEqual(list(blocks), ["64-bit (x64), under wine64"])  # no x86: it was skipped
        rows = blocks["64-bit (x64), under wine64"]
        self.assertEqual(rows["self-extractor /auto, dialog and Meter on Xvfb"],
                         ["2300", "1360", "500", "30", "300", "160"])
        self.assertEqual(rows["brivel-extract, native"], ["500", "480", "-", "-", "10", "8"])
        # wall 2300 / 2000, CPU 1360 / 1080; on the tiny archive 300 / 200 and 160 / 80
        self.assertEqual(rows["self-extractor / Windows engine"],
                         ["1.15", "1.26", "", "", "1.50", "2.00"])
        # (2300 - 300) / (2000 - 200) and (1360 - 160) / (1080 - 80)
        self.assertEqual(rows["the same, the tiny archive's times taken off"][:2], ["1.11", "1.20"])
        self.assertEqual(rows["Windows engine / native"], ["4.00", "2.25", "", "", "20.00", "10.00"])

    def test_figures_that_cannot_give_a_ratio(self):
        cases = [  # what changes in the results, the two rows' wall and CPU ratios
            ("the self-extractor's CPU time missing",
             ("sfx corpus-6 2300 1360", "sfx corpus-6 2300 -"), ["1.15", "-"], ["1.11", "-"]),
            ("no tiny-archive run of the engine", ("windows windows-x64 engine tiny 200 80 40 0\n", ""),
             ["1.15", "1.26"], ["-", "-"]),
            ("the engine as slow on the tiny archive as on the corpus",
             ("engine tiny 200 80", "engine tiny 2000 1080"), ["1.15", "1.26"], ["-", "-"]),
        ]
        for name, (old, new), whole, beyond in cases:
            with self.subTest(name):
                self.assertIn(old, RESULTS)
                _, blocks = self.table(RESULTS.replace(old, new))
                rows = blocks["64-bit (x64), under wine64"]
                self.assertEqual(rows["self-extractor / Windows engine"][:2], whole)
                self.assertEqual(rows["the same, the tiny archive's times taken off"][:2], beyond)

    def test_builds_shown_and_emulated_ones_marked(self):
        emulated = "".join(line.replace("windows-x64", "windows-x86-emulated") + "\n"
                           for line in RESULTS.splitlines() if line.startswith("windows "))
        _, blocks = self.table(RESULTS + emulated)
        self.assertEqual(list(blocks), ["64-bit (x64), under wine64",
                                        "32-bit (x86), EMULATED PC (compare within)"])
        # Without a self-extractor's run there is no table at all.
        text, blocks = self.table("".join(l + "\n" for l in RESULTS.splitlines() if " sfx " not in l))
        self.assertEqual((text, blocks), ("", {}))


class WindowsBenchPieces(unittest.TestCase):
    def test_sets_of_the_command_line(self):
        sets = bench_windows.parse_sets(["--sfx", "tiny", "t", "t.exe", "t-x64.exe",
                                         "--engine", "corpus-0", "c", "c.exe", "c-x64.exe"])
        self.assertEqual([(s["name"], s["programs"]) for s in sets],
                         [("tiny", ("engine", "native", "sfx")), ("corpus-0", ("engine",))])
        self.assertEqual(sets[0]["files"], {"x86": os.path.abspath("t.exe"),
                                            "x64": os.path.abspath("t-x64.exe")})
        self.assertEqual(sets[1]["corpus"], os.path.abspath("c"))
        for words in ([], ["--sfx", "tiny", "t", "t.exe"], ["tiny", "t", "t.exe", "t-x64.exe", "x"],
                      ["--sfx", "a", "b", "c", "d", "--engine"], ["--all", "a", "b", "c", "d"]):
            with self.subTest(words):
                self.assertIsNone(bench_windows.parse_sets(words))

    def test_cpu_time_from_proc_stat(self):
        ticks = bench_windows.TICKS
        rest = "S 1 77 77 0 -1 4194368 1613 0 1 0 250 130 7 9 20 0 1 0 5000"
        # The name may hold blanks and parentheses; utime 250 and stime 130 ticks follow it.
        for name in ("wineserver64", "a) S 1 2 (b", ") ) )"):
            with self.subTest(name):
                self.assertEqual(bench_windows.stat_cpu_ms(f"77 ({name}) {rest}\n"),
                                 380 * 1000 / ticks)
        self.assertIsNotNone(bench_windows.process_cpu_ms(os.getpid()))
        self.assertIsNone(bench_windows.process_cpu_ms(None))

    def test_server_deltas(self):
        before = [(10, 100.0), (20, 50.0)]
        cases = [  # after, deltas
            ([(10, 130.0), (20, 50.0)], [30.0, 0.0]),
            ([(11, 5.0), (20, 60.0)], [None, 10.0]),     # another wineserver: its time is not ours
            ([(None, None), (20, None)], [None, None]),  # gone
        ]
        for after, deltas in cases:
            with self.subTest(after=after):
                self.assertEqual(bench_windows.server_deltas(before, after), deltas)
        self.assertEqual(bench_windows.server_deltas([(None, None)], [(None, None)]), [None])

    def test_lock_owner(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "lock")
            open(path, "w").close()
            self.assertIsNone(bench_windows.lock_owner(path))
            self.assertIsNone(bench_windows.lock_owner(os.path.join(tmp, "missing")))
            # As the wineserver holds its lock: a POSIX write lock of another process.
            with subprocess.Popen(
                    [sys.executable, "-c", "import fcntl, sys; f = open(sys.argv[1], 'w'); "
                     "fcntl.lockf(f, fcntl.LOCK_EX); print('held', flush=True); sys.stdin.read()",
                     path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as holder:
                self.assertEqual(holder.stdout.readline(), "held\n")
                self.assertEqual(bench_windows.lock_owner(path), holder.pid)
            self.assertIsNone(bench_windows.lock_owner(path))

    def test_emulated_results_marked(self):
        lines = ["brivel-x86pc: up in 3.1 s",
                 "winebench (x86): display :77, prefix reused in 0.2 s",
                 "RESULT windows-x86 sfx corpus-6 9000 7000 800 40",
                 "RESULT windows-x64 native tiny 30 20 - -",
                 "RESULT windows-x86 sfx corpus-6 9000",  # cut short on the console
                 "SKIP windows-x64 something"]
        self.assertEqual(bench_windows.emulated_results(lines),
                         ["RESULT windows-x86-emulated sfx corpus-6 9000 7000 800 40",
                          "RESULT windows-x64-emulated native tiny 30 20 - -"])


if __name__ == "__main__":
    unittest.main()
