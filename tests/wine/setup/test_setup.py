#!/usr/bin/env python3
"""The set-up of the Wine tests on a slow machine: a step that makes progress is waited
for however long it takes, one that has stalled is given up, and the emulated PC's image
keeps every stage it has finished when a later one fails.

The waits run on a clock of the test's own, so nothing here depends on how fast this
machine is; the look at a prefix and the image's stages are tried on real files and
processes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.dont_write_bytecode = True
os.environ.pop("BRIVEL_WINE_NO32", None)  # would write a stand-in loader into the build
os.environ.pop("BRIVEL_WINE_SLOW", None)
import winebench  # noqa: E402
import x86pc  # noqa: E402


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class Step:
    """A process on the test's clock: it ends at END with CODE, unless killed first."""

    def __init__(self, clock, end, code=0):
        self.clock, self.end, self.code, self.killed = clock, end, code, False

    def wait(self, timeout=None):
        if self.killed:
            return -9
        if timeout is None or self.clock.now + timeout >= self.end:
            self.clock.now = max(self.clock.now, self.end)
            return self.code
        self.clock.now += timeout
        raise subprocess.TimeoutExpired("step", timeout)

    def kill(self):
        self.killed = True


class WaitProgressing(unittest.TestCase):
    def wait(self, step, progress, stall=300, poll=10):
        notes = []
        try:
            return winebench.wait_progressing(step, "making the prefix", progress=progress,
                                              stall=stall, poll=poll, clock=step.clock,
                                              note=notes.append), notes
        finally:
            self.notes = notes

    def test_a_slow_step_that_moves_is_waited_for_to_its_end(self):
        # Something moves every 200 s, the step takes an hour: far beyond the allowance for
        # a stall (300 s), never that long without progress.
        clock = Clock()
        start = clock.now
        step = Step(clock, end=start + 3600, code=0)
        code, notes = self.wait(step, lambda: int((clock.now - start) // 200))
        self.assertEqual(code, 0)
        self.assertFalse(step.killed)
        self.assertEqual(clock.now, start + 3600)
        # A line a minute says it is still going.
        self.assertGreaterEqual(len(notes), 50)
        self.assertIn("making the prefix: still going after", notes[0])

    def test_its_exit_code_is_returned(self):
        clock = Clock()
        self.assertEqual(self.wait(Step(clock, end=clock.now + 900, code=3),
                                   lambda: clock.now)[0], 3)

    def test_a_step_that_stops_moving_is_given_up_after_the_allowance(self):
        clock = Clock()
        start = clock.now
        step = Step(clock, end=start + 100000)
        with self.assertRaises(winebench.StalledError) as caught:
            self.wait(step, lambda: min(clock.now - start, 500))
        self.assertTrue(step.killed)
        # Moved last at 500 s; given up within one look after 300 s more.
        self.assertGreaterEqual(clock.now - start, 800)
        self.assertLessEqual(clock.now - start, 800 + 10)
        self.assertIn("making the prefix showed no progress for", str(caught.exception))
        self.assertTrue([n for n in self.notes if "nothing moved" in n])

    def test_a_quick_step_is_not_looked_at(self):
        clock = Clock()
        looked = []
        code, notes = self.wait(Step(clock, end=clock.now + 0.5),
                                lambda: looked.append(1) or len(looked))
        self.assertEqual((code, looked, notes), (0, [], []))

    def test_a_real_process(self):
        proc = subprocess.Popen([sys.executable, "-c", "import sys; sys.exit(5)"])
        self.assertEqual(winebench.wait_progressing(proc, "a step", stall=3600), 5)


class PrefixProgress(unittest.TestCase):
    """What counts as progress of a prefix: its processes' CPU time, their coming and
    going, and its files."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="brivel-setup-test-")
        self.prefix = os.path.join(self.tmp, "prefix")
        os.makedirs(os.path.join(self.prefix, "drive_c"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def busy(self, prefix):
        """A process with WINEPREFIX=PREFIX that has used 0.2 s of CPU time and then waits
        for its standard input to close."""
        code = ("import sys, time\n"
                "while time.process_time() < 0.2: pass\n"
                "print('ready', flush=True)\n"
                "sys.stdin.read()\n")
        proc = subprocess.Popen([sys.executable, "-c", code], env=dict(os.environ, WINEPREFIX=prefix),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(proc.stdout.readline(), b"ready\n")
        return proc

    def end(self, proc):
        proc.stdin.close()
        proc.wait()
        proc.stdout.close()

    def processes(self):
        return dict(winebench.prefix_progress(self.prefix)[0])

    def test_the_processes_of_the_prefix_and_their_cpu_time(self):
        ours, other = self.busy(self.prefix), self.busy(self.prefix + "-other")
        try:
            seen = self.processes()
            self.assertIn(ours.pid, seen)
            self.assertGreater(seen[ours.pid], 0)
            self.assertNotIn(other.pid, seen)
        finally:
            self.end(other)
        self.assertIn(ours.pid, self.processes())
        before = winebench.prefix_progress(self.prefix)
        self.end(ours)
        self.assertNotIn(ours.pid, self.processes())
        self.assertNotEqual(winebench.prefix_progress(self.prefix), before)

    def test_the_files_of_the_prefix(self):
        seen = [winebench.prefix_progress(self.prefix)]
        path = os.path.join(self.prefix, "drive_c", "system.reg")
        with open(path, "wb") as f:
            f.write(b"x")
        seen.append(winebench.prefix_progress(self.prefix))
        with open(path, "ab") as f:
            f.write(b"y")
        seen.append(winebench.prefix_progress(self.prefix))
        self.assertEqual(len(set(seen)), 3, seen)
        self.assertEqual(winebench.prefix_progress(self.prefix), seen[-1])


class ImageStages(unittest.TestCase):
    """x86pc.build() with its slow parts replaced: what a failed prefix boot leaves, and
    what the next build does with it."""

    def setUp(self):
        self.cache = tempfile.mkdtemp(prefix="brivel-x86pc-test-")
        self.folder = os.path.join(self.cache, "0123456789abcdef")
        self.calls = []
        self.boots = []
        patches = [
            mock.patch.object(x86pc, "CACHE", self.cache),
            mock.patch.object(x86pc, "image_dir", lambda: self.folder),
            mock.patch.object(x86pc, "_root", lambda cmd: cmd),
            mock.patch.object(x86pc.shutil, "which", lambda tool: "/bin/" + tool),
            mock.patch.object(x86pc, "_make_rootfs", self.make_rootfs),
            mock.patch.object(x86pc, "_check", self.check),
            mock.patch.object(x86pc, "_boot", self.boot),
            mock.patch.object(x86pc, "_say", lambda text: None),
        ]
        for p in patches:
            p.start()
            self.addCleanup(p.stop)
        self.addCleanup(shutil.rmtree, self.cache, True)

    def make_rootfs(self, rootfs):
        self.calls.append("rootfs")
        os.makedirs(os.path.join(rootfs, "boot"))
        for name in ("vmlinuz-6.1.0-1-amd64", "initrd.img-6.1.0-1-amd64"):
            open(os.path.join(rootfs, "boot", name), "w").close()

    def check(self, cmd, **kw):
        self.calls.append(cmd[0])
        with open(cmd[-2], "w") as f:  # mke2fs ... DISK SIZE
            f.write("disk")

    def boot(self, image, command, shares, **kw):
        self.calls.append("boot")
        self.assertIn("BRIVEL_WINE_SLOW", kw["env"])
        with open(os.path.join(image, "disk.img"), "a") as f:
            f.write(" prefix")
        return self.boots.pop(0)

    def test_a_failed_prefix_boot_keeps_the_disk_and_the_next_build_goes_on(self):
        older = os.path.join(self.cache, "fedcba9876543210")
        os.makedirs(older)
        self.boots = [1, 0]
        with self.assertRaises(x86pc.PcError) as caught:
            x86pc.build()
        self.assertIn("disk image is kept", str(caught.exception))
        self.assertIn("setup.sh --tests again", str(caught.exception))
        self.assertEqual(self.calls, ["rootfs", "mke2fs", "boot"])
        self.assertFalse(os.path.exists(older))
        work = self.folder + ".build"
        self.assertFalse(os.path.exists(os.path.join(work, "rootfs")))
        self.assertFalse(os.path.exists(self.folder))

        self.calls.clear()
        self.assertEqual(x86pc.build(), self.folder)
        self.assertEqual(self.calls, ["boot"])
        self.assertFalse(os.path.exists(work))
        with open(os.path.join(self.folder, "disk.img")) as f:
            self.assertEqual(f.read(), "disk prefix prefix")
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "ready")))

        self.calls.clear()
        self.assertEqual(x86pc.build(), self.folder)
        self.assertEqual(self.calls, [])

    def test_a_failed_disk_step_keeps_the_guests_files(self):
        self.boots = [0]
        real_check = self.check

        def failing(cmd, **kw):
            self.calls.append(cmd[0])
            raise x86pc.PcError("mke2fs failed")
        with mock.patch.object(x86pc, "_check", failing):
            with self.assertRaises(x86pc.PcError):
                x86pc.build()
        self.assertEqual(self.calls, ["rootfs", "mke2fs"])
        self.calls.clear()
        with mock.patch.object(x86pc, "_check", real_check):
            self.assertEqual(x86pc.build(), self.folder)
        self.assertEqual(self.calls, ["mke2fs", "boot"])


if __name__ == "__main__":
    unittest.main()
