"""Spanned sets under Wine: each disk folder becomes removable drive A: with its label (the
folder's .windows-label, read when the drive is defined), the driver changes the disk at
the prompts, and the self-extractor reads the archive across the disks in unattended mode.
Exit codes: 0 done, 1 the user gave up at a prompt, 2 an error was shown."""
import os
import random
import shutil
import struct
import subprocess
import unittest

import winebench as wb

HEADER_CORRUPT = wb.HEADER_CORRUPT_TEXT
NO_LABEL = ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
            "Insert disk number %d.")
INSERT = "Please insert disk %d in drive A:."


def setUpModule():
    wb.start()


class SpanTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("span")
        cls.src = os.path.join(cls.dir, "src")
        rnd = random.Random(5)
        # Stored (incompressible) and deflated entries, several records per disk.
        files = {"noise.bin": rnd.randbytes(50000), "sub/numbers.txt": "".join(
            f"{i} {i * i}\n" for i in range(9000)).encode(), "small.txt": b"small\n"}
        for i in range(12):
            files[f"sub/r{i:02d}.bin"] = rnd.randbytes(700 + 37 * i)
        wb.write_files(cls.src, files)
        cls.files = files

    def make_set(self, name, disks, *options):
        """A set from brivel-make whose disks are sized so that it takes `disks` disks."""
        folder = os.path.join(self.dir, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        # Sized from the whole self-extractor, so that the last disk still holds entry data
        # (a disk with only the central directory is never asked for). A set takes a few
        # hundred bytes more than the single file (disk 1's .EXE padded on its own, records
        # never cut), more than the single file's padding always leaves.
        single = os.path.join(folder, "single.exe")
        wb.make_sfx(single, self.src)
        size = os.path.getsize(single) // disks + 1024
        os.remove(single)
        out = subprocess.run([wb.MAKE, "--stub", wb.STUB, "-o", os.path.join(folder, "setup.exe"),
                              "--span-size", str(size), *options, self.src],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        count = len([n for n in os.listdir(folder) if n.startswith("disk")])
        self.assertEqual(count, disks, out.stdout)
        for k in range(1, disks + 1):
            self.label(folder, k, "PKBACK# %03d" % k)
        return folder

    @staticmethod
    def label(folder, disk, text):
        path = os.path.join(folder, f"disk{disk}", ".windows-label")
        if text is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "w") as f:
                f.write(text)

    def run_set(self, folder, script, name="setup.EXE"):
        out = os.path.join(self.dir, "out")
        shutil.rmtree(out, ignore_errors=True)
        run = wb.run("A:\\" + name, "/auto", wb.winpath(out), timeout=60,
                     script=[f"mount a {folder}/disk1"] + script + ["on dialog wait"])
        self.assertFalse(run.timed_out, run.summary())
        return run, out

    @staticmethod
    def changes(folder, *disks):
        """Script steps that answer each prompt for the next disk by putting it in."""
        steps = []
        for k in disks:
            steps += [f'on "{INSERT % k}" drive a {folder}/disk{k}', f"press {wb.IDOK}"]
        return steps

    def boxes(self, run):
        return [b["text"] for b in run.boxes]

    def test_sets_of_both_kinds(self):
        for disks in (2, 3):
            for options in ([], ["--span-exe"]):
                with self.subTest(disks=disks, options=options):
                    folder = self.make_set(f"set{disks}{''.join(options)}", disks, *options)
                    run, out = self.run_set(folder, self.changes(folder, *range(2, disks + 1)))
                    self.assertEqual(run.exit_code, 0, run.summary())
                    self.assertEqual(self.boxes(run), [INSERT % k for k in range(2, disks + 1)])
                    self.assertEqual(wb.files_below(out), self.files)

    def test_changes_between_records_inside_a_header_and_inside_data(self):
        # One .ZIP part cut by hand: .ZIP disks are read from their first byte, so each
        # cut is exactly where the next disk's file begins.
        whole = self.make_set("whole", 1)
        with open(os.path.join(whole, "disk1", "setup.ZIP"), "rb") as f:
            stream = f.read()
        headers = []
        at = stream.find(b"PK\x03\x04")
        while at >= 0:
            headers.append(at)
            at = stream.find(b"PK\x03\x04", at + 4)
        # A header well inside: its record follows other records on the same disk.
        h = headers[len(headers) // 2]
        data = h + 30 + struct.unpack_from("<H", stream, h + 26)[0]
        cases = [
            # why, [(start of the part on its disk, end)]: a local header cut short is
            # read again whole (after its signature) from the next disk
            ("between two records", [(0, h), (h, len(stream))]),
            ("inside a local header", [(0, h + 14), (h + 4, len(stream))]),
            ("inside entry data", [(0, data + 5), (data + 5, len(stream))]),
        ]
        for why, parts in cases:
            with self.subTest(why):
                folder = os.path.join(self.dir, "cut")
                shutil.rmtree(folder, ignore_errors=True)
                for k, (start, end) in enumerate(parts, 1):
                    os.makedirs(os.path.join(folder, f"disk{k}"))
                    with open(os.path.join(folder, f"disk{k}", "setup.ZIP"), "wb") as f:
                        f.write(stream[start:end])
                    self.label(folder, k, "PKBACK# %03d" % k)
                shutil.copy(os.path.join(whole, "disk1", "setup.EXE"), os.path.join(folder, "disk1"))
                run, out = self.run_set(folder, self.changes(folder, 2))
                self.assertEqual(run.exit_code, 0, run.summary())
                self.assertEqual(self.boxes(run), [INSERT % 2])
                self.assertEqual(wb.files_below(out), self.files)

    def test_prompts_and_their_answers(self):
        folder = self.make_set("prompts", 2)
        d1, d2 = f"{folder}/disk1", f"{folder}/disk2"
        cases = [
            # why, script, disk 2's label, exit code, the boxes, extracted
            ("wrong disk, then the right one",
             [f'on "{INSERT % 2}" drive a {d1}', f"press {wb.IDOK}",
              f'on "{INSERT % 2}" drive a {d2}', f"press {wb.IDOK}"],
             "PKBACK# 002", 0, [INSERT % 2, INSERT % 2], True),
            ("no label, Ignore", [f'on "{INSERT % 2}" drive a {d2}', f"press {wb.IDOK}",
                                  f"on \"Insert disk number 2\" press {wb.IDIGNORE}"],
             None, 0, [INSERT % 2, NO_LABEL % 2], True),
            ("no label, Abort", [f'on "{INSERT % 2}" drive a {d2}', f"press {wb.IDOK}",
                                 f"on \"Insert disk number 2\" press {wb.IDABORT}"],
             None, 1, [INSERT % 2, NO_LABEL % 2], False),
            ("Cancel at the prompt", [f'on "{INSERT % 2}" press {wb.IDCANCEL}'],
             "PKBACK# 002", 1, [INSERT % 2], False),
        ]
        for why, script, label2, code, boxes, extracted in cases:
            with self.subTest(why):
                self.label(folder, 2, label2)
                run, out = self.run_set(folder, script)
                self.assertEqual(run.exit_code, code, run.summary())
                self.assertEqual(self.boxes(run), boxes)
                if extracted:
                    self.assertEqual(wb.files_below(out), self.files)
                else:
                    # The run ended at the prompt, before the entries on disk 2.
                    self.assertNotEqual(wb.files_below(out), self.files)
        # At start-up, before the dialog: Abort at the prompt for disk 1 ends the program.
        self.label(folder, 1, None)
        run, out = self.run_set(folder, [f"on \"Insert disk number 1\" press {wb.IDABORT}"])
        self.assertEqual(run.exit_code, 1, run.summary())
        self.assertEqual(self.boxes(run), [NO_LABEL % 1])
        self.assertEqual(run.dialogs, [], run.summary())
        self.label(folder, 1, "PKBACK# 001")

    def test_missing_disk_file(self):
        folder = self.make_set("missing", 2, "--span-exe")
        os.rename(os.path.join(folder, "disk2", "setup.EXE"), os.path.join(folder, "disk2", "other.EXE"))
        run, out = self.run_set(folder, self.changes(folder, 2))
        self.assertEqual(run.exit_code, 2, run.summary())
        self.assertEqual(self.boxes(run), [INSERT % 2, HEADER_CORRUPT])
        self.assertEqual([b["icon"] for b in run.boxes][-1], "hand")


if __name__ == "__main__":
    unittest.main()
