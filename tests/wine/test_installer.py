"""Self-extractors as installers, under Wine: the program started after the run (from the
unzip folder, with the stored arguments and those after "--", its exit code passed on),
never started after a failed or cancelled run nor when the run kept a file of its name that
was there before, never from outside the unzip folder, the private temporary folder open
to its user only and removed after it (awkward names and deep trees included), a program
that cannot start, and the publisher's icon, version strings and administrator request
read back through the system's own calls.

The program is brivel-probe.exe (tests/wine/probe), which records how it was started.
"""
import json
import os
import random
import re
import shutil
import stat
import struct
import time
import unittest

import winebench as wb
from test_probe import PROBE, inspect, icon_file_images

WM_COMMAND, WM_LBUTTONDOWN = 0x0111, 0x0201
CANNOT_START = 'Could not start the program "{}" (error {}).'
ABORT_QUESTION = "Abort unzip operation?"
NOT_UNZIPPED = 'The program "{}" was not unzipped by this run (the file there was kept): it is not started.'
HEADER_CORRUPT = "Brivel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
SFXX_RUN, SFXX_ADMIN = 0x2, 0x8
STORED = 'stored "two words"'


def setUpModule():
    wb.start()


def dacl_entries(sddl):
    """The DACL's flags and its entries as (type, inheritance flags, rights, SID) from an
    SDDL text such as "O:S-1-5-21-...D:P(A;OICI;FA;;;S-1-5-21-...)"."""
    dacl = sddl[sddl.index("D:") + 2:]
    flags = dacl[:dacl.index("(")] if "(" in dacl else dacl
    entries = [tuple(e.split(";")[i] for i in (0, 1, 2, 5)) for e in re.findall(r"\(([^)]*)\)", dacl)]
    return flags, entries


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
        sfx = self.build("held", "--run", "bin/setup.exe", "--temp", "--wait", "program")
        run = self.run_sfx(sfx, code=0, BRIVEL_PROBE_HOLD="20")
        self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
        [record] = self.records()
        self.assertIsNone(record["hold"]["error"], record["hold"])
        left = wb.files_below(record["unix_cwd"])
        # The held file (and the program the holder runs from) stay; the rest is gone.
        self.assertIn("held.txt", left)
        self.assertNotIn("readme.txt", left)
        self.assertNotIn("data/table.csv", left)

    def test_the_wait_covers_the_processes_the_program_started(self):
        # The program starts a child copy of itself in the private folder and ends at once;
        # the child writes its file after a few seconds (tree) or once the test lets it
        # (program).
        done = os.path.join(self.dir, "child-done.txt")
        go = os.path.join(self.dir, "child-go.txt")
        tree = self.build("tree", "--run", "bin/setup.exe", "--temp")
        alone = self.build("alone", "--run", "bin/setup.exe", "--temp", "--wait", "program")
        # A child started to leave the job is not waited for, and does start.
        cases = [(tree, "3", {}), (alone, wb.winpath(go), {}),
                 (tree, wb.winpath(go), {"BRIVEL_PROBE_CHILD_BREAKAWAY": "1"})]
        for sfx, wait, more in cases:
            with self.subTest(sfx=os.path.basename(sfx), **more):
                for path in (done, go):
                    if os.path.exists(path):
                        os.remove(path)
                run = self.run_sfx(sfx, code=7, BRIVEL_PROBE_CHILD=wb.winpath(done), BRIVEL_PROBE_CHILD_WAIT=wait,
                                   **more)
                # The exit code is the program's own, whatever the wait.
                self.assertEqual((run.exit_code, run.boxes), (7, []), run.summary())
                [record] = self.records()
                self.assertIsNone(record["child"]["error"], record["child"])
                if not more and sfx == tree:
                    # The folder was removed, all of it, only after the child had ended.
                    self.assertFalse(os.path.exists(record["unix_cwd"]), "the private folder is left")
                    with open(done, "rb") as f:
                        self.assertEqual(f.read(), b"done")
                    continue
                # The self-extractor ended while the child still ran (from the private
                # folder: the program file it runs could not be removed); let it end now.
                self.assertFalse(os.path.exists(done), "the child had ended")
                self.assertIn("bin/setup.exe", wb.files_below(record["unix_cwd"]))
                with open(go, "wb"):
                    pass
                deadline = time.monotonic() + 60 * wb.SLOW
                while not os.path.exists(done) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(done), "the child never ended")

    def test_private_folders_of_ended_runs_are_removed_at_start_up(self):
        sfx = self.build("stale", "--run", "bin/setup.exe", "--temp")
        # A self-extractor killed while its program ran leaves its folder and its mark.
        run = self.run_sfx(sfx, BRIVEL_PROBE_KILL_PARENT="1")
        self.assertEqual(run.exit_code, 9, run.summary())
        [killed] = self.records()
        self.assertIn("~bv.lock", killed["files"])
        self.assertTrue(os.path.isdir(killed["unix_cwd"]), killed)
        temp = os.path.dirname(killed["unix_cwd"].rstrip("/"))
        # Folders that are not such leftovers: no mark, a name not of our form, a mark that
        # a running process holds (a child of a probe, started by another installer).
        planted = {"~bv12345678": {"setup.log": b"no mark"}, "~bv1234567g": {"~bv.lock": b""},
                   "~bv1234567a": {"~bv.lock": b""}, "~bvabcdef012": {"~bv.lock": b""}}
        for name, files in planted.items():
            shutil.rmtree(os.path.join(temp, name), ignore_errors=True)
            wb.write_files(os.path.join(temp, name), files)
        holder = self.build("holder", "--run", "bin/setup.exe")
        held = wb.winpath(os.path.join(temp, "~bv1234567a", "~bv.lock"))
        run = self.run_sfx(holder, "/auto", wb.winpath(self.out("holder-out")), BRIVEL_PROBE_HOLD="300",
                           BRIVEL_PROBE_HOLD_FILE=held)
        self.assertEqual(run.exit_code, 0, run.summary())
        [holding] = self.records()
        self.assertIsNone(holding["hold"]["error"], holding["hold"])
        try:
            run = self.run_sfx(sfx)
            self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
            [record] = self.records()
            self.assertFalse(os.path.exists(killed["unix_cwd"]), "the killed run's folder is left")
            self.assertFalse(os.path.exists(record["unix_cwd"]), "this run's folder is left")
            left = {name for name in planted if os.path.isdir(os.path.join(temp, name))}
            self.assertEqual(left, set(planted), "a folder that is not a leftover was removed")
        finally:
            wb.run("C:\\windows\\system32\\taskkill.exe", "/f", "/pid", str(holding["hold"]["pid"]))
            for name in planted:
                shutil.rmtree(os.path.join(temp, name), ignore_errors=True)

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
        # A stored name that no entry has names no file this run wrote.
        for path, name, text in ((missing, "setuq.exe", NOT_UNZIPPED), (not_program, "setup.exe", CANNOT_START)):
            with self.subTest(name=name):
                shutil.rmtree(out, ignore_errors=True)
                run = self.run_sfx(path, "/auto", wb.winpath(out), script=["on dialog wait", f"on msgbox press {wb.IDOK}"])
                self.assertEqual(run.exit_code, 2, run.summary())
                [box] = run.boxes
                self.assertEqual(box["text"], text.format(wb.winpath(out) + "\\bin\\" + name, 193))
                self.assertEqual(box["icon"], "hand")
                self.assertEqual(self.records(), [])

    def test_program_starts_only_when_this_run_wrote_it(self):
        # A planted bin/setup.exe (a probe too: it would leave a record) is there first.
        sfx = self.build("planted", "--run", "bin/setup.exe")
        other_case = self.build("other-case", "--run", "BIN/Setup.EXE")
        out = self.out("planted-out")
        program = wb.winpath(out) + "\\bin\\setup.exe"
        folder = wb.winpath(out)
        cases = [  # why, file, planted first, answer at the overwrite question, exit code, started, folder
            ("No keeps the planted file", sfx, True, wb.IDNO, 2, False, folder),
            ("Yes replaces it", sfx, True, wb.IDYES, 0, True, folder),
            ("the program named in other letter case", other_case, False, None, 0, True, folder),
            ("a folder typed with /", sfx, False, None, 0, True, folder.replace("\\", "/")),
        ]
        for why, path, planted, answer, code, started, typed in cases:
            with self.subTest(why):
                shutil.rmtree(out, ignore_errors=True)
                if planted:
                    os.makedirs(os.path.join(out, "bin"))
                    shutil.copy(PROBE, os.path.join(out, "bin", "setup.exe"))
                # The question can come before the driver sees the dialog: no step for it.
                script = [f"on msgbox press {answer}", f"on msgbox press {wb.IDOK}"] if answer else ["on dialog wait"]
                run = self.run_sfx(path, "/auto", typed, script=script)
                self.assertEqual(run.exit_code, code, run.summary())
                self.assertEqual(len(self.records()), int(started), run.summary())
                if not started:
                    self.assertEqual([(b["text"], b["icon"]) for b in run.boxes[1:]],
                                     [(NOT_UNZIPPED.format(program), "hand")], run.summary())

    def test_a_stored_program_outside_the_unzip_folder_is_refused(self):
        # A repacked options block names a program beside or above the unzip folder: the
        # file there (a probe) must not start. Each name replaces one of the same length.
        out = self.out("escape-out")
        shutil.copy(PROBE, os.path.join(self.dir, "outside.exe"))
        for name in ("..\\outside.exe", "bin\\..\\..\\outside.exe"):
            with self.subTest(name=name):
                built = "q" * (len(name) - len("\\outside.exe")) + "/outside.exe"
                sfx = self.build("escape", "--run", built, program=built)
                with open(sfx, "rb") as f:
                    at = f.read().index(built.replace("/", "\\").encode() + b"\0")
                wb.patch_header(sfx, crc=0)  # the options block is covered by the check
                wb.patch_bytes(sfx, at, name.encode())
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                run = self.run_sfx(sfx, "/auto", wb.winpath(out), script=[f"on msgbox press {wb.IDOK}"])
                self.assertEqual(run.exit_code, 2, run.summary())
                self.assertEqual([b["text"] for b in run.boxes], [HEADER_CORRUPT], run.summary())
                self.assertEqual(self.records(), [], "a program outside the unzip folder was started")

    def test_an_elevated_program_never_runs_from_a_shared_folder(self):
        # A file marked --admin --run without --temp (as the builder now refuses to make
        # it) and no folder of its own would unzip into the temporary folder's root, or
        # beside itself, where anything may lie.
        sfx = self.build("shared", "--run", "bin/setup.exe")
        at = wb.read_header(sfx)["offset"] + 32  # extensions
        wb.patch_bytes(sfx, at, struct.pack("<I", SFXX_RUN | SFXX_ADMIN))
        wb.patch_header(sfx, crc=0)
        named = self.out("shared-named")
        cases = [  # folder on the command line, exit code, started
            ([], 2, False),
            (["."], 2, False),
            ([wb.winpath(named)], 0, True),
        ]
        for folder, code, started in cases:
            with self.subTest(folder=folder):
                run = self.run_sfx(sfx, "/auto", *folder, script=[f"on msgbox press {wb.IDOK}"] if code else ["on dialog wait"])
                self.assertEqual(run.exit_code, code, run.summary())
                self.assertEqual(len(self.records()), int(started), run.summary())
                if not started:
                    self.assertEqual([b["text"] for b in run.boxes], [HEADER_CORRUPT], run.summary())

    def test_private_folder_admits_no_one_else(self):
        # Wine runs every process elevated, so the private folder is made for the
        # administrators and the system only. Wine keeps no security descriptor of its own
        # for a file: it turns the one given into Unix permissions (the administrators'
        # entry into the owner's) and reads a descriptor back from those. What shows is
        # therefore that the user who runs it may use the folder, and no one else may
        # enter it: the temporary folder's own permissions would let everyone list it.
        sfx = self.build("own", "--run", "bin/setup.exe", "--temp")
        run = self.run_sfx(sfx)
        self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
        [record] = self.records()
        security = record["security"]
        self.assertTrue(security["elevated"], security)
        _, entries = dacl_entries(security["folder"])
        self.assertEqual({sid for _, _, _, sid in entries}, {security["user"], "SY"}, security)

    def test_removal_reaches_awkward_names_and_deep_trees_and_spares_linked_files(self):
        sfx = self.build("awkward", "--run", "bin/setup.exe", "--temp")
        outside = os.path.join(self.dir, "outside-read-only.txt")
        if os.path.exists(outside):
            os.chmod(outside, 0o644)
        with open(outside, "wb") as f:
            f.write(b"not the installer's\n")
        os.chmod(outside, 0o444)
        run = self.run_sfx(sfx, BRIVEL_PROBE_AWKWARD=wb.winpath(outside))
        self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
        [record] = self.records()
        self.assertEqual(record["awkward"], {"errors": []}, record)
        # Everything goes but the hard link, which stays where the system cannot delete
        # a read-only file without changing the attribute it shares with the file outside;
        # that file keeps its attribute and its bytes.
        left = set(wb.files_below(record["unix_cwd"])) - {"linked.txt"}
        with open(outside, "rb") as f:
            self.assertEqual((left, stat.S_IMODE(os.stat(outside).st_mode), f.read()),
                             (set(), 0o444, b"not the installer's\n"))

    def test_long_arguments_pass_through(self):
        # 11,000 CJK characters take 33,000 bytes in UTF-8, within Windows' 32,767 units.
        sfx = self.build("long", "--run", "bin/setup.exe", "--temp")
        text = "\u5b57" * 11000
        run = self.run_sfx(sfx, "--", text)
        self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
        [record] = self.records()
        self.assertEqual(record["args"][1:], [text])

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
