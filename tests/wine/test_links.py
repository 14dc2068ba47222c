"""A folder that a run has made or entered, swapped for a link to a folder outside the unzip
folder while the run is held at an overwrite question. The swap is made from the Linux side,
where Windows' share modes do not reach: only writing relative to the folders the run holds
keeps the data inside. Nothing may land outside: the run writes into the folder it holds,
wherever that went, or refuses."""
import os
import re
import shutil
import threading
import time
import unittest
import zipfile

import winebench as wb

CANNOT_CREATE = "Can't create output file: {}"


def setUpModule():
    wb.start()


class LinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("links")

    def build(self, name, entries):
        """A self-extractor of ENTRIES ([(name, bytes)]), in that order."""
        archive = os.path.join(self.dir, name + ".zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in entries:
                z.writestr(entry, data)
        return wb.make_sfx(os.path.join(self.dir, name + ".exe"), archive)

    def run_swapping(self, sfx, out, swap):
        """Runs SFX unattended into OUT; at its first overwrite question, while the driver
        holds the box up, SWAP() runs here, then the question is answered Yes."""
        asked, swapped = os.path.join(self.dir, "asked.bmp"), os.path.join(self.dir, "swapped")
        for path in (asked, swapped):
            if os.path.exists(path):
                os.remove(path)
        script = [f"on msgbox \"already exists\" capture 0 {wb.winpath(asked)}",
                  f"await {wb.winpath(swapped)}", f"press {wb.IDYES}"]
        done = {}
        runner = threading.Thread(target=lambda: done.update(
            run=wb.run(sfx, "/auto", wb.winpath(out), script=script)))
        runner.start()
        while runner.is_alive() and not os.path.exists(asked):
            time.sleep(0.05)
        was_asked = os.path.exists(asked)
        if was_asked:
            swap()
            open(swapped, "w").close()
        runner.join()
        self.assertTrue(was_asked, done["run"].summary())
        return done["run"]

    def test_folder_swapped_for_a_link_mid_run(self):
        out, outside = os.path.join(self.dir, "out"), os.path.join(self.dir, "outside")
        sub = os.path.join(out, "sub")

        def renamed():
            os.rename(sub, os.path.join(out, "moved"))
            os.symlink(outside, sub)

        def removed():
            shutil.rmtree(sub)
            os.symlink(outside, sub)

        refused = CANNOT_CREATE.format(wb.winpath(sub) + "\\b.txt")
        two_in_sub = [("sub/a.txt", b"A"), ("sub/b.txt", b"new")]
        cases = [
            # what, entries, the one that exists (its question is the moment), swap, the
            # files below out afterwards ("~bv": the temporary file). The file is made in the
            # folder held, wherever it went; Wine then renames and removes it by the path
            # that folder had when the file was made, which no longer leads there: the run
            # stops, and the file stays, under its temporary name, in the folder held.
            ("held folder renamed away", two_in_sub, "sub/b.txt", renamed,
             {"moved/a.txt": b"A", "moved/b.txt": b"old", "moved/~bv": b"new"}),
            ("held folder removed", two_in_sub, "sub/b.txt", removed, {}),
            # Entered again by name: a link there is refused.
            ("folder made, left, renamed away and entered again",
             [("sub/a.txt", b"A"), ("c.txt", b"C"), ("sub/b.txt", b"new")], "c.txt", renamed,
             {"moved/a.txt": b"A", "c.txt": b"C"}),
        ]
        for what, entries, existing, swap, left in cases:
            with self.subTest(what):
                sfx = self.build("swap", entries)
                for folder in (out, outside):
                    shutil.rmtree(folder, ignore_errors=True)
                wb.write_files(outside, {"b.txt": b"outside"})
                wb.write_files(out, {existing: b"old"})
                run = self.run_swapping(sfx, out, swap)
                self.assertEqual(run.exit_code, 2, run.summary())
                self.assertEqual(run.boxes[-1]["text"], refused, run.summary())
                self.assertEqual(wb.files_below(outside), {"b.txt": b"outside"}, run.summary())
                found = {re.sub(r"~bv[0-9a-f]{8}$", "~bv", name): data
                         for name, data in wb.files_below(out).items()}
                self.assertEqual(found, left, run.summary())


if __name__ == "__main__":
    unittest.main()
