#!/usr/bin/env python3
"""The bench's guards (bench/bench_lib.sh) on small cases, without running the bench: the
total of calls read from strace's table by the columns' names, and a run of any tool that
fails or writes other files than the corpus stopping the bench with the tool's name."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIB = os.path.join(ROOT, "bench", "bench_lib.sh")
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


if __name__ == "__main__":
    unittest.main()
