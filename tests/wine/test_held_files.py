"""A file held open for a moment by another program, as antivirus scanners and indexers do
with a file just written, while an unattended self-extractor replaces it: the move that
puts the new file in place is tried again for about two seconds, then refused as before.

The holder is brivel-probe's "hold" mode: it opens the target without sharing deletion,
says so by making a file, and closes the target a given time after the self-extractor's
temporary file (~bv...) has appeared beside it."""
import os
import shutil
import subprocess
import time
import unittest

import winebench as wb

PROBE = os.path.join(os.path.dirname(wb.DRIVER), "brivel-probe.exe")
CANNOT_CREATE = "Can't create output file: {}"


def setUpModule():
    wb.start()


class HeldTargetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("held")

    def start_holder(self, target, ready, watch, ms):
        """Starts the holder and returns it once it holds TARGET."""
        wb.require(PROBE)
        log = open(os.path.join(self.dir, "holder.out"), "wb")
        self.addCleanup(log.close)
        holder = subprocess.Popen([wb.WINE, PROBE, "hold", wb.winpath(target), wb.winpath(ready), watch, str(ms)],
                                  env=wb.start(), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.addCleanup(lambda: holder.poll() is None and holder.kill())
        deadline = time.monotonic() + 120 * wb.SLOW
        while not os.path.exists(ready):
            self.assertIsNone(holder.poll(), "the holder ended before it held the file")
            self.assertLess(time.monotonic(), deadline, "the holder never held the file")
            time.sleep(0.02)
        return holder

    def test_a_file_held_for_a_moment_is_replaced_and_one_held_on_is_refused(self):
        # (what, how long the target stays held after the temporary file appears, the exit
        # code, the target's content afterwards)
        new = b"new content\n" * 50
        cases = [("held for a moment", 500, 0, new), ("held on", 6000, 2, b"old")]
        sfx = wb.make_sfx(os.path.join(self.dir, "held.exe"), "--overwrite",
                          self._source({"a.txt": b"first", "held.txt": new}))
        for what, ms, code, content in cases:
            with self.subTest(what):
                out = os.path.join(self.dir, "out")
                shutil.rmtree(out, ignore_errors=True)
                wb.write_files(out, {"held.txt": b"old"})
                ready = os.path.join(self.dir, "holding")
                if os.path.exists(ready):
                    os.remove(ready)
                target = os.path.join(out, "held.txt")
                holder = self.start_holder(target, ready, wb.winpath(out) + "\\~bv*", ms)
                run = wb.run(sfx, "/auto", wb.winpath(out), script=["on dialog wait"])
                self.assertEqual(holder.wait(timeout=120 * wb.SLOW), 0, "the holder never saw the temporary file")
                self.assertEqual(run.exit_code, code, run.summary())
                boxes = [b["text"] for b in run.boxes]
                self.assertEqual(boxes, [] if code == 0 else [CANNOT_CREATE.format(wb.winpath(target))],
                                 run.summary())
                # The file held on keeps its old content, and no temporary file is left.
                self.assertEqual(wb.files_below(out), {"a.txt": b"first", "held.txt": content})

    def _source(self, files):
        src = os.path.join(self.dir, "src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, files)
        return src


if __name__ == "__main__":
    unittest.main()
