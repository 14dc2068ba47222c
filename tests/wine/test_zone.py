"""The zone of a downloaded self-extractor under Wine. Wine has no alternate data streams:
it takes "setup.exe:Zone.Identifier" for a file of that name beside setup.exe. The
self-extractor reads it as the zone and writes each file's zone under the same syntax,
and what Wine makes of that must not be left behind: the unzip folder holds the
archive's files and nothing else, after a whole run and after one that failed part way.
How the zone reaches the files where streams exist is tested natively (tests/unit)."""
import os
import shutil
import unittest

import winebench as wb

ZONE = b"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/setup.exe\r\n"


def setUpModule():
    wb.start()


class ZoneUnderWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("zone")

    def test_nothing_is_left_beside_the_files(self):
        # (what, the files, what the unzip folder holds afterwards, the exit code)
        files = {"a.txt": b"A" * 1000, "sub/b.txt": b"B"}
        cases = [("a whole run", files, dict(files, **{"sub/": None}), 0),
                 # c.txt comes before sub/ and stops the run.
                 ("a run that fails at a folder in the way", dict(files, **{"c.txt": b"C"}),
                  {"a.txt": files["a.txt"], "c.txt/": None}, 2)]
        for what, packed, expected, code in cases:
            with self.subTest(what):
                src = os.path.join(self.dir, "src")
                shutil.rmtree(src, ignore_errors=True)
                wb.write_files(src, packed)
                sfx = wb.make_sfx(os.path.join(self.dir, "setup.exe"), "--overwrite", src)
                with open(sfx + ":Zone.Identifier", "wb") as f:
                    f.write(ZONE)
                out = os.path.join(self.dir, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                if code:
                    os.makedirs(os.path.join(out, "c.txt"))
                run = wb.run(sfx, "/auto", wb.winpath(out), script=["on dialog wait"])
                self.assertEqual(run.exit_code, code, run.summary())
                found = {}
                for root, dirs, names in os.walk(out):
                    rel = os.path.relpath(root, out).replace(os.sep, "/")
                    for name in names:
                        with open(os.path.join(root, name), "rb") as f:
                            found[name if rel == "." else rel + "/" + name] = f.read()
                    found.update({(d if rel == "." else rel + "/" + d) + "/": None for d in dirs})
                self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
