"""Self-extractors as installers, under Wine: the program started after the run (from the
unzip folder, with the stored arguments and those after "--", its exit code passed on),
never started after a failed or cancelled run, the private temporary folder removed after
it, a program that cannot start, and the publisher's icon, version strings and
administrator request read back through the system's own calls.

The program is brivel-probe.exe (tests/wine/probe), which records how it was started.
"""
import json
import os
import random
import shutil
import struct
import unittest

import winebench as wb
from test_probe import PROBE, inspect, icon_file_images

WM_COMMAND, WM_LBUTTONDOWN = 0x0111, 0x0201
CANNOT_START = 'Could not start the program "{}" (error {}).'
ABORT_QUESTION = "Abort unzip operation?"
STORED = 'stored "two words"'


def setUpModule():
    wb.start()


def dib_image(size, colour):
    """A 32-bit icon image of SIZE x SIZE pixels: header, colours, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = (size + 31) // 32 * 4
    return header + struct.pack("<I", colour) * (size * size) + bytes(mask_row * size)


def icon_file(path, sizes):
    images = [dib_image(s, 0xFF000000 | (s * 4567)) for s in sizes]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for s, data in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(directory + b"".join(images))
    return path


class InstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wb.require(PROBE)
        cls.dir = wb.workdir("installer")
        cls.record = os.path.join(cls.dir, "record.jsonl")

    def build(self, name, *options, files=None, program="bin/setup.exe"):
        src = os.path.join(self.dir, name + "-src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, files or {"readme.txt": b"read me\n", "data/table.csv": b"1,2\n" * 1000})
        if program:
            os.makedirs(os.path.dirname(os.path.join(src, program)), exist_ok=True)
            shutil.copy(PROBE, os.path.join(src, program))
        return wb.make_sfx(os.path.join(self.dir, name + ".exe"), *options, src)

    def run_sfx(self, sfx, *args, script=("on dialog wait",), code=None, **env):
        if os.path.exists(self.record):
            os.remove(self.record)
        env = dict(BRIVEL_PROBE_RECORD=wb.winpath(self.record), **env)
        if code is not None:
            env["BRIVEL_PROBE_EXIT"] = str(code)
        return wb.run(sfx, *args, script=list(script), env=env, timeout=60)

    def records(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def out(self, name):
        out = os.path.join(self.dir, name)
        shutil.rmtree(out, ignore_errors=True)
        return out

    def test_program_runs_in_the_unzip_folder_and_its_exit_code_comes_through(self):
        sfx = self.build("run", "--run", f"bin/setup.exe {STORED}")
        out = self.out("run-out")
        for code in (0, 7, 3010):
            with self.subTest(code=code):
                shutil.rmtree(out, ignore_errors=True)
                run = self.run_sfx(sfx, "/auto", wb.winpath(out), "--", "passed", "x y", "/auto", code=code)
                self.assertEqual((run.exit_code, run.boxes), (code, []), run.summary())
                [record] = self.records()
                self.assertEqual(record["cwd"].rstrip("\\").lower(), wb.winpath(out).lower())
                self.assertEqual(record["module"].lower(), wb.winpath(os.path.join(out, "bin", "setup.exe")).lower())
                # The stored arguments, then what followed "--", switches of ours included.
                self.assertEqual(record["args"][1:], ["stored", "two words", "passed", "x y", "/auto"])
                # Started once every entry was in place.
                self.assertEqual(sorted(record["files"]), ["bin/", "bin/setup.exe", "data/", "data/table.csv",
                                                           "readme.txt"])

    def test_program_is_not_started_after_a_failed_or_cancelled_run(self):
        noise = random.Random(5).randbytes(1 << 20)  # stored, and long enough to click into
        sfx = self.build("never", "--run", "bin/setup.exe", files={"readme.txt": b"read me\n", "noise.bin": noise})
        damaged = shutil.copy(sfx, os.path.join(self.dir, "never-damaged.exe"))
        with open(damaged, "rb") as f:
            at = f.read().index(noise[5000:5100])
        wb.patch_bytes(damaged, at, b"\xff\xfe")
        out = self.out("never-out")
        cases = [  # why, file, an old file there first, script, exit code
            ("a damaged entry", damaged, False, [f"on msgbox press {wb.IDOK}"], 2),
            ("Cancel at the overwrite question", sfx, True, [f"on msgbox press {wb.IDCANCEL}"], 1),
            ("Yes to the abort question", sfx, False,
             ["on dialog hold", f"post 0 {WM_COMMAND} {wb.IDOK} 0", f"post {wb.IDCANCEL} {WM_LBUTTONDOWN} 1 0",
              f"on \"{ABORT_QUESTION}\" press {wb.IDYES}"], 1),
        ]
        for why, path, existing, script, code in cases:
            with self.subTest(why):
                shutil.rmtree(out, ignore_errors=True)
                if existing:
                    wb.write_files(out, {"readme.txt": b"old"})
                auto = [] if why.startswith("Yes") else ["/auto"]
                run = self.run_sfx(path, *auto, wb.winpath(out), script=(["on dialog wait"] if auto else []) + script)
                self.assertEqual(run.exit_code, code, run.summary())
                self.assertTrue(run.boxes, run.summary())
                self.assertEqual(self.records(), [], "the program was started")

    def test_private_folder_is_removed_after_the_program(self):
        sfx = self.build("private", "--run", f"bin/setup.exe {STORED}", "--temp")
        outside = os.path.join(self.dir, "outside")
        shutil.rmtree(outside, ignore_errors=True)
        wb.write_files(outside, {"keep.txt": b"keep"})
        # A folder given on the command line does not replace the private one.
        given = self.out("private-given")
        run = self.run_sfx(sfx, "/auto", wb.winpath(given), "--", "passed", code=3010,
                           BRIVEL_PROBE_LINK=wb.winpath(outside))
        self.assertEqual((run.exit_code, run.boxes), (3010, []), run.summary())
        [record] = self.records()
        self.assertRegex(record["cwd"], r"\\~bv[0-9a-f]{8}\\?$")
        self.assertEqual(record["args"][1:], ["stored", "two words", "passed"])
        self.assertIn("readme.txt", record["files"])
        self.assertFalse(os.path.exists(record["unix_cwd"]), "the private folder is left")
        self.assertFalse(os.path.exists(given))
        # The program's junction to a folder outside was removed, not entered. (Wine 8 makes
        # neither a junction nor a folder link for a Windows program: "kind" is then "none".)
        self.assertEqual(wb.files_below(outside), {"keep.txt": b"keep"}, record["link"])

    def test_what_a_program_still_holds_is_left_without_a_box(self):
        sfx = self.build("held", "--run", "bin/setup.exe", "--temp")
        run = self.run_sfx(sfx, code=0, BRIVEL_PROBE_HOLD="20")
        self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
        [record] = self.records()
        self.assertIsNone(record["hold"]["error"], record["hold"])
        left = wb.files_below(record["unix_cwd"])
        # The held file (and the program the holder runs from) stay; the rest is gone.
        self.assertIn("held.txt", left)
        self.assertNotIn("readme.txt", left)
        self.assertNotIn("data/table.csv", left)

    def test_a_program_that_cannot_start_is_an_error(self):
        sfx = self.build("missing", "--run", "bin/setup.exe")
        with open(sfx, "rb") as f:
            at = f.read().index(b"bin\\setup.exe\0")
        missing = shutil.copy(sfx, os.path.join(self.dir, "missing-patched.exe"))
        wb.patch_header(missing, crc=0)  # the options block is covered by the check
        wb.patch_bytes(missing, at, b"bin\\setuq.exe")
        not_program = self.build("not-program", "--run", "bin/setup.exe", program=None,
                                 files={"bin/setup.exe": b"just text\r\n", "readme.txt": b"x"})
        out = self.out("missing-out")
        for path, name, error in ((missing, "setuq.exe", 2), (not_program, "setup.exe", 193)):
            with self.subTest(name=name, error=error):
                shutil.rmtree(out, ignore_errors=True)
                run = self.run_sfx(path, "/auto", wb.winpath(out), script=["on dialog wait", f"on msgbox press {wb.IDOK}"])
                self.assertEqual(run.exit_code, 2, run.summary())
                [box] = run.boxes
                self.assertEqual(box["text"], CANNOT_START.format(wb.winpath(out) + "\\bin\\" + name, error))
                self.assertEqual(box["icon"], "hand")
                self.assertEqual(self.records(), [])

    def test_an_installer_that_asks_for_administrator_rights(self):
        # The inner installer's manifest asks for the rights: the outer one starts it as
        # Windows allows, through the shell's elevation where the plain start is refused.
        inner = self.build("inner", "--run", "bin/setup.exe", "--admin", "--temp")
        src = os.path.join(self.dir, "outer-src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, {"readme.txt": b"outer"})
        shutil.copy(inner, os.path.join(src, "inner.exe"))
        outer = wb.make_sfx(os.path.join(self.dir, "outer.exe"), "--run", "inner.exe", "--temp", src)
        run = self.run_sfx(outer, code=7, script=["on dialog wait", "on dialog wait"])
        self.assertEqual((run.exit_code, run.boxes), (7, []), run.summary())
        [record] = self.records()
        self.assertIn("readme.txt", record["files"])


class PublisherFaceTest(unittest.TestCase):
    """The finished file's resources as Windows reads them: icon, version strings, manifest."""

    @classmethod
    def setUpClass(cls):
        if wb.ARCH != "x64":
            raise unittest.SkipTest("read through the 64-bit probe (run_wine_tests.py x64); both stubs are read")
        wb.require(PROBE)
        cls.dir = wb.workdir("publisher")

    def test_icon_version_and_administrator_request(self):
        icon = icon_file(os.path.join(self.dir, "app.ico"), [16, 32, 48])
        src = os.path.join(self.dir, "src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, {"readme.txt": b"read me\n"})
        strings = {"ProductName": "Example Süite", "CompanyName": "Example Ltd", "FileDescription": "Example Setup",
                   "FileVersion": "1.2.3.4", "ProductVersion": "1.2", "LegalCopyright": "© 2026 Example Ltd",
                   "OriginalFilename": "setup.exe"}
        stub64 = os.path.join(wb.BUILD, "win64", "brivel-sfx64.exe")
        stub32 = os.path.join(wb.BUILD, "win32", "brivel-sfx.exe")
        for stub in (stub32, stub64):
            with self.subTest(stub=os.path.basename(stub)):
                face = wb.make_sfx(os.path.join(self.dir, "face.exe"), "--stub", stub, "--icon", icon, "--admin",
                                   *[a for k, v in strings.items() for a in ("--version-info", f"{k}={v}")], src)
                plain = wb.make_sfx(os.path.join(self.dir, "plain.exe"), "--stub", stub, src)
                code, seen = inspect(face)
                self.assertEqual(code, 0, seen)
                self.assertEqual(seen["icons"]["first_group"]["images"],
                                 [dict(i, id=n + 1) for n, i in enumerate(icon_file_images(icon))])
                self.assertEqual(seen["version"]["strings"], strings)
                self.assertEqual(seen["version"]["file_version"], [1, 2, 3, 4])
                self.assertEqual(seen["manifest"]["level"], "requireAdministrator")
                code, seen = inspect(plain)
                self.assertEqual(code, 0, seen)
                self.assertIsNone(seen["version"])
                self.assertEqual(seen["manifest"]["level"], "asInvoker")


if __name__ == "__main__":
    unittest.main()
