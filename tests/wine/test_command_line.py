"""The self-extractor's command line under Wine: its own switches are the arguments before
the first one whose value is "--", the command line split as Windows programs split it
(blanks are space and tab, quotes group); what follows goes to an installer's program as
typed, "-info" in it included.

The program is brivel-probe.exe (tests/wine/probe), which records how it was started.
"""
import json
import os
import shutil
import unittest

import winebench as wb
from test_probe import PROBE

INFO = "About this installer"


def setUpModule():
    wb.start()


class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wb.require(PROBE)
        cls.dir = wb.workdir("command-line")
        cls.record = os.path.join(cls.dir, "record.jsonl")
        src = os.path.join(cls.dir, "src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, {"readme.txt": b"read me\n"})
        os.makedirs(os.path.join(src, "bin"))
        shutil.copy(PROBE, os.path.join(src, "bin", "setup.exe"))
        cls.sfx = wb.make_sfx(os.path.join(cls.dir, "setup.exe"), "--run", "bin/setup.exe", "--info", INFO, src)

    def records(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_switches_end_at_the_argument_that_is_two_hyphens(self):
        out = os.path.join(self.dir, "out")
        folder = wb.winpath(out)
        log = "/log=C:\\my-information.txt"
        # what, the arguments after the program's name, what the program gets after "--"
        # (None: ours hold "-info", so the info box is shown and nothing is unzipped)
        cases = [
            ('"--" in quotes', f'/auto "{folder}" "--" {log}', f"{log}"),
            ("-- between tabs", f'/auto "{folder}"\t--\t{log}', f"{log}"),
            ("-info and /auto after --", f'/auto "{folder}" -- "-info x"\t/auto {log}', f'"-info x"\t/auto {log}'),
            ("-info in a folder before --", f'/auto "{folder}-info" -- /x', None),
        ]
        for what, arguments, passed in cases:
            with self.subTest(what):
                shutil.rmtree(out, ignore_errors=True)
                if os.path.exists(self.record):
                    os.remove(self.record)
                run = wb.run(self.sfx, cmdline=f'"{wb.winpath(self.sfx)}" {arguments}', timeout=60,
                             script=["on dialog wait", f"on msgbox press {wb.IDOK}"],
                             env={"BRIVEL_PROBE_RECORD": wb.winpath(self.record)})
                self.assertEqual(run.exit_code, 0, run.summary())
                if passed is None:
                    self.assertEqual([b["text"] for b in run.boxes], [INFO], run.summary())
                    self.assertEqual(self.records(), [], "the program was started")
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual(run.boxes, [], run.summary())
                # Unzipped into the folder after /auto, the program started with the rest
                # as it was typed.
                [record] = self.records()
                self.assertEqual(record["cwd"].rstrip("\\").lower(), folder.lower())
                self.assertTrue(record["cmdline"].endswith('" ' + passed), record["cmdline"])
