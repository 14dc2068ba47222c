"""The main dialog under Wine: what a person sees in it and what each button does, the
Meter as pixels on the screen, cancelling a long run, what a run that stops part way leaves
on disk, the password dialog and the archiver button. Exit codes: 0 success or Close, 1
the user cancelled, 2 an error was shown."""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

import winebench as wb

IDC_INTRO, IDC_OVERWRITE, IDC_FOLDER, IDC_STATUS = 101, 102, 106, 109
IDC_RUN_AFTER, IDC_HELP, IDC_ABOUT, IDC_RUN_ARCHIVER, IDC_BROWSE = 111, 104, 112, 113, 115
IDC_METER, IDC_PASSWORD = 201, 402
WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_COMMAND, WM_TIMER = 0x100, 0x101, 0x104, 0x111, 0x113
WM_LBUTTONDOWN, WM_RBUTTONDOWN = 0x201, 0x204
MTM_SETRANGE, MTM_SETPOS = 0x400, 0x402
VK_RETURN, VK_ESCAPE, VK_SHIFT, VK_F4 = 13, 27, 16, 0x73
METER_TIMER = f"{WM_TIMER} 69 0"

INTRO = "To unzip all files in %s to the specified folder press the Unzip button."
HELP = ("To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
        "folder specified in the \"Unzip To Folder\" field. This folder will be created if it "
        "does not exist.\n\nYou can also unzip this file with a standard zip utility like "
        "Brivel or PKUNZIP.")
ABOUT = ("This self-extracting Zip file was created by\nBrivel Self-Extractor 1.0, build 1\n\n"
         "Copyright (C) 2026 The Brivel developers. All rights reserved.")
NOT_FOUND = "Brivel not found on your system."
ABORT_QUESTION = "Abort unzip operation?"
PASSWORD_CAPTION = "Brivel Self-Extractor - Password"
SFXF_ENCRYPTED, SFXF_SPANNED = 0x100, 0x1000


def setUpModule():
    wb.start()


# Input for the main dialog during a run, as driver steps: a click on Close (from the
# dialog's own steps), a click on the dialog and Alt+F4 (from a box's steps, to its owner).
CLICK_CLOSE = f"post {wb.IDCANCEL} {WM_LBUTTONDOWN} 1 0"
CLICK_OWNER = f"post -1 {WM_LBUTTONDOWN} 1 0"
ALT_F4_OWNER = f"post -1 {WM_SYSKEYDOWN} {VK_F4} 0x20000001"


def unzip_meeting(*inputs):
    """Steps for the main dialog that press Unzip with INPUTS (post steps) queued behind it
    while the program is held: the run's first look at its queue (a PollCancel after its
    first write) meets them, in order, however fast the machine is."""
    return ["on dialog hold", f"post 0 {WM_COMMAND} {wb.IDOK} 0", *inputs]


def answer_meeting(when, answer, *inputs):
    """Steps for a box (WHEN: the "on ..." that picks it) that answer it with the button
    ANSWER and queue INPUTS (post steps to its owner) right behind the answer while the
    program is held: the box ends on the answer, and the run's next look at its queue
    meets them."""
    return [f"{when} hold".lstrip(), f"post 0 {WM_COMMAND} {answer} 0", *inputs, "wait"]


def read_bmp(path):
    """(width, height, rows) of a 32-bit top-down BMP as the driver writes it; each row a
    list of 0xRRGGBB values."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    height = -height
    rows = []
    for y in range(height):
        row = struct.unpack_from(f"<{width}I", data, offset + 4 * width * y)
        rows.append([p & 0xFFFFFF for p in row])
    return width, height, rows


def write_png(bmp_path, png_path):
    """The BMP as a PNG, for the README's pictures."""
    width, height, rows = read_bmp(bmp_path)
    raw = b"".join(b"\0" + b"".join(struct.pack(">I", p)[1:] for p in row) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def digests(folder):
    """{relative path with "/": SHA-256} of every file below folder, read in pieces (the
    files of a long run are big)."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    h.update(piece)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = h.hexdigest()
    return found


def digest(data):
    return hashlib.sha256(data).hexdigest()


def zip_encrypted(path, entries):
    """A ZIP file of stored entries, each (name, data, password or None), written with the
    traditional PKWARE encryption."""
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)

    def crc_byte(crc, b):
        return table[(crc ^ b) & 0xFF] ^ (crc >> 8)

    def encrypt(data, password, check):
        keys = [0x12345678, 0x23456789, 0x34567890]

        def update(b):
            keys[0] = crc_byte(keys[0], b)
            keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
            keys[2] = crc_byte(keys[2], keys[1] >> 24)
        for b in password.encode("latin-1"):
            update(b)
        out = bytearray()
        header = bytes(random.Random(5).randrange(256) for _ in range(11)) + bytes([check])
        for b in header + data:
            t = (keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            update(b)
        return bytes(out)

    local, central = b"", b""
    for name, data, password in entries:
        crc = zlib.crc32(data) & 0xFFFFFFFF
        body = encrypt(data, password, crc >> 24) if password else data
        flags = 1 if password else 0
        head = struct.pack("<HHHHHIIIHH", 20, flags, 0, 0, 0x21, crc, len(body), len(data),
                           len(name), 0)
        central += (b"PK\1\2" + struct.pack("<H", 20) + head + struct.pack("<HHHII", 0, 0, 0, 0, len(local))
                    + name.encode())
        local += b"PK\3\4" + head + name.encode() + body
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central),
                                  len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)
    return path


class DialogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("dialog")
        cls.payload = os.path.join(cls.dir, "payload")
        cls.files = {"a.txt": b"alpha\n", "sub/b.txt": b"beta\n" * 100}
        wb.write_files(cls.payload, cls.files)

    def make(self, name, *options, source=None, folder=None):
        """A self-extractor in the test's folder; unzips into DIR/out-NAME unless told."""
        out = os.path.join(self.dir, "out-" + name)
        shutil.rmtree(out, ignore_errors=True)
        if folder is None:
            folder_options = ["--folder", wb.winpath(out)]
        else:
            folder_options = ["--folder", folder] if folder else []
        path = wb.make_sfx(os.path.join(self.dir, name), *folder_options, *options,
                           source or self.payload)
        return path, out

    def check_clean(self, run, code, steps_left=0):
        """steps_left: None where a last "wait" for a dialog that closes by itself may or
        may not have been seen."""
        self.assertFalse(run.timed_out, run.summary())
        self.assertEqual(run.errors, [], run.summary())
        if steps_left is not None:
            self.assertEqual(run.steps_left, steps_left, run.summary())
        self.assertEqual(run.exit_code, code, run.summary())

    def box(self, run, text, icon="none", buttons=(wb.IDOK,)):
        """Asserts the run showed this box, owned by the main dialog; returns it."""
        for b in run.boxes:
            if b["text"] == text:
                self.assertEqual((b["caption"], b["icon"], b["buttons"]),
                                 (wb.SFX_CAPTION, icon, list(buttons)), run.summary())
                self.assertIsNotNone(b["owner"], run.summary())
                self.assertTrue(b["owner"]["caption"].startswith(wb.SFX_CAPTION), run.summary())
                return b
        self.fail(f"no box {text!r}\n{run.summary()}")

    def main_dialogs(self, run):
        return [w for w in run.dialogs if w["caption"] != PASSWORD_CAPTION
                and not w["caption"].startswith("Browse")]

    # ---- what the dialog shows when it opens ----------------------------------------------

    def test_dialog_as_it_opens(self):
        name24, name25 = "n" * 20 + ".exe", "n" * 21 + ".exe"
        cases = [
            # why, file name, builder options, folder (None: DIR/out-NAME), caption, intro name
            ("base name of 24 characters", name24, [], None,
             f"{wb.SFX_CAPTION} - {name24}", name24),
            ("base name of 25 characters", name25, [], None,
             f"{wb.SFX_CAPTION} - {name25}", "this self-extractor file"),
            ("caption from the title", "t.exe", ["--caption", "--title", "Acme & Co"], None,
             "Acme & Co", "t.exe"),
            ("caption without a title", "s.exe", ["--caption"], None, "Setup", "s.exe"),
            ("folder '.' and overwrite", "dot.exe", ["--overwrite"], ".",
             f"{wb.SFX_CAPTION} - dot.exe", "dot.exe"),
        ]
        for why, name, options, folder, caption, intro in cases:
            with self.subTest(why):
                path, out = self.make(name, *options, folder=folder)
                run = wb.run(path, script=[f"on dialog press {wb.IDCANCEL}"])
                self.check_clean(run, 0)
                d = run.dialogs[0]
                self.assertEqual(d["caption"], caption)
                self.assertIsNone(d["owner"])
                self.assertEqual(wb.control(d, IDC_INTRO)["text"], INTRO % intro)
                shown = wb.winpath(self.dir) if folder == "." else wb.winpath(out)
                self.assertEqual(wb.control(d, IDC_FOLDER)["text"], shown)
                self.assertEqual(wb.control(d, IDC_OVERWRITE)["checked"], int("--overwrite" in options))
                self.assertEqual(d["focus"], IDC_FOLDER)
                self.assertEqual(d["default"], wb.IDOK)
                self.assertTrue(wb.control(d, IDC_BROWSE)["visible"])  # shell32 is there
                for hidden in (IDC_METER, IDC_RUN_AFTER):
                    self.assertFalse(wb.control(d, hidden)["visible"])
                self.assertTrue(wb.control(d, IDC_STATUS)["visible"])
                self.assertEqual(wb.control(d, IDC_STATUS)["text"], "")
                self.assertFalse(os.path.exists(out))

    def test_no_usable_temporary_folder_leaves_the_folder_empty(self):
        # No TMP, no TEMP, and a file where the Windows folder's TEMP would be.
        path, out = self.make("notemp.exe", folder="")
        temp = os.path.join(wb.PREFIX, "drive_c", "windows", "temp")
        saved = temp + ".saved"
        os.rename(temp, saved)
        try:
            with open(temp, "w") as f:
                f.write("a file, not a folder")
            run = wb.run(path, env={"TMP": None, "TEMP": None},
                         script=[f"on dialog press {wb.IDOK}", f"on msgbox press {wb.IDOK}",
                                 f"on dialog press {wb.IDCANCEL}"])
        finally:
            os.remove(temp)
            os.rename(saved, temp)
        self.check_clean(run, 2)
        self.assertEqual(wb.control(run.dialogs[0], IDC_FOLDER)["text"], "")
        self.box(run, "No folder specified.", icon="hand")
        # With TEMP usable again the default is the user's temporary folder.
        run = wb.run(path, script=[f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        self.assertRegex(wb.control(run.dialogs[0], IDC_FOLDER)["text"], r"(?i)^C:\\.*temp$")

    # ---- the buttons ------------------------------------------------------------------------

    def test_help_about_and_browse(self):
        path, out = self.make("helpme.exe")
        run = wb.run(path, script=[
            f"on dialog press {IDC_HELP}", f"on msgbox press {wb.IDOK}",
            f"on dialog press {IDC_ABOUT}", f"on msgbox press {wb.IDOK}",
            f"on dialog press {IDC_BROWSE}",
            # The shell's folder dialog, cancelled: the folder stays.
            f"on \"Unzip to Folder:\" press {wb.IDCANCEL}",
            "on dialog report", f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        self.box(run, HELP % "helpme.exe")
        self.box(run, ABOUT)
        browse = [w for w in run.dialogs if "Unzip to Folder:" in
                  "".join(c["text"] for c in w["controls"])]
        self.assertTrue(browse, run.summary())
        last = self.main_dialogs(run)[-1]
        self.assertEqual(wb.control(last, IDC_FOLDER)["text"], wb.winpath(out))
        self.assertFalse(os.path.exists(out))

    def test_unzip_twice_then_enter_closes(self):
        path, out = self.make("twice.exe")
        result = "2 file(s) unzipped successfully"
        run = wb.run(path, script=[
            f"on dialog press {wb.IDOK}",
            f"on msgbox \"{result}\" press {wb.IDOK}",
            # Back in the dialog: the result stays in the status line, Close is the default.
            f"on dialog check {IDC_OVERWRITE} 1", f"press {wb.IDOK}",
            f"on msgbox \"{result}\" press {wb.IDOK}",
            f"on dialog post {IDC_FOLDER} {WM_KEYDOWN} {VK_RETURN} 1", "wait"])
        self.check_clean(run, 0)
        results = [b for b in run.boxes if b["text"] == result]
        self.assertEqual(len(results), 2, run.summary())  # the count starts again at 0
        self.box(run, result)
        after = self.main_dialogs(run)[1]
        self.assertEqual(wb.control(after, IDC_STATUS)["text"], result)
        self.assertTrue(wb.control(after, IDC_STATUS)["visible"])
        self.assertEqual(after["default"], wb.IDCANCEL)
        self.assertTrue(wb.control(after, wb.IDOK)["enabled"])
        self.assertEqual(wb.files_below(out), self.files)

    def test_refused_folders_keep_the_dialog(self):
        path, out = self.make("refuse.exe")
        too_long = "C:\\" + "x" * 258  # 261 characters: never cut to 260
        cases = [("empty", "", "No folder specified."),
                 ("longer than a path may be", too_long,
                  "Zip contains filenames longer than are allowed by\nWindows. Brivel "
                  "Self-Extractor cannot process this\nZip file.")]
        for why, folder, text in cases:
            with self.subTest(why):
                run = wb.run(path, script=[
                    f"on dialog type {IDC_FOLDER} {folder}", f"press {wb.IDOK}",
                    f"on msgbox press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"])
                self.check_clean(run, 2)
                self.box(run, text, icon="hand")
                again = self.main_dialogs(run)[-1]
                self.assertTrue(wb.control(again, wb.IDOK)["enabled"])
                self.assertFalse(os.path.exists(out))

    def test_automatic_mode(self):
        path, out = self.make("auto.exe", "--auto")
        damaged, damaged_out = self.make("auto-damaged.exe", "--auto")
        with open(damaged, "rb") as f:
            at = f.read().rindex(b"alpha\n")
        wb.patch_bytes(damaged, at, b"alphb")
        cases = [
            # why, file, prepare the folder, script, exit code, boxes' texts
            ("success closes by itself", path, False, [], 0, []),
            ("Cancel at the overwrite question", path, True,
             [f"on msgbox press {wb.IDCANCEL}"], 1,
             [f"File {wb.winpath(out)}\\a.txt already exists.  Overwrite file?"]),
            ("a damaged entry", damaged, False, [f"on msgbox press {wb.IDOK}"], 2, None),
        ]
        for why, sfx, existing, script, code, texts in cases:
            with self.subTest(why):
                folder = damaged_out if sfx == damaged else out
                shutil.rmtree(folder, ignore_errors=True)
                if existing:
                    os.makedirs(folder)
                    with open(os.path.join(folder, "a.txt"), "wb") as f:
                        f.write(b"old")
                run = wb.run(sfx, script=["on dialog wait"] + script)
                self.check_clean(run, code, steps_left=None)
                if texts is not None:
                    self.assertEqual([b["text"] for b in run.boxes], texts, run.summary())
                if code == 0:
                    self.assertEqual(wb.files_below(folder), self.files)
                elif existing:
                    self.assertEqual(wb.files_below(folder), {"a.txt": b"old"})
                else:
                    self.assertEqual([b["icon"] for b in run.boxes], ["hand"], run.summary())
                    self.assertIn("Bad CRC", run.boxes[0]["text"])

    def test_device_names_are_refused(self):
        """An archive that another tool joined to the stub, with an entry Windows would open
        as a device: its data would be lost while the run counted it as unzipped. The run
        stops there with the unsafe-name box, exit 2; what came before it is unzipped, nothing
        after it, and no success is reported."""
        base, out = self.make("devices-base.exe")
        covered = wb.read_header(base)["coveredLength"]
        with open(base, "rb") as f:
            front = f.read(covered)
        for name in ("nul", "aux", "nul.txt", "com1.txt", "sub/NUL.log", "CONOUT$", "lpt1. "):
            with self.subTest(name=name):
                path = os.path.join(self.dir, "devices.exe")
                with open(path, "wb") as f:
                    f.write(front)
                entries = {"a.txt": b"alpha\n", name: b"into a device\n" * 100, "z.txt": b"omega\n"}
                with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as z:  # appended after the stub
                    for entry, data in entries.items():
                        z.writestr(entry, data)
                with open(path, "rb") as f:
                    end = f.read().rindex(b"PK\5\6")
                wb.patch_header(path, crc=0, endRecordOffset=end, totalSize=sum(map(len, entries.values())))
                shutil.rmtree(out, ignore_errors=True)
                run = wb.run(path, script=[f"on dialog press {wb.IDOK}", f"on msgbox press {wb.IDOK}"])
                self.check_clean(run, 2)
                self.assertEqual([b["text"] for b in run.boxes],
                                 [f"Unsafe file name in Zip file: {name} - unzip operation cancelled."],
                                 run.summary())
                self.box(run, run.boxes[0]["text"], icon="hand")
                self.assertEqual(wb.files_below(out), {"a.txt": b"alpha\n"})

    def test_an_error_box_ends_with_2_however_it_is_closed(self):
        # Closed by its close box or Escape, an OK box answers Cancel: that is no "stop"
        # from the user, and the error of the run stays an error.
        damaged, _ = self.make("closed-damaged.exe", "--auto")
        with open(damaged, "rb") as f:
            at = f.read().rindex(b"alpha\n")
        wb.patch_bytes(damaged, at, b"alphb")
        locked, _ = self.encrypted("closed-locked.exe", "pw")
        errors = {"bad CRC": (damaged, []),
                  "wrong password": (locked, [f"on dialog press {wb.IDOK}",
                                              f"on \"{PASSWORD_CAPTION}\" keys {IDC_PASSWORD} wrong",
                                              f"press {wb.IDOK}"])}
        closings = {"OK": f"press {wb.IDOK}", "close box": "close",
                    "Escape": f"post 0 {WM_KEYDOWN} {VK_ESCAPE} 0"}
        for why, (sfx, steps) in errors.items():
            for how, answer in closings.items():
                with self.subTest(f"{why}, {how}"):
                    run = wb.run(sfx, script=steps + [f"on msgbox {answer}"], default="none")
                    self.assertEqual([b["icon"] for b in run.boxes], ["hand"], run.summary())
                    self.assertEqual(run.exit_code, 2, run.summary())

    def test_giving_up_at_the_disk_prompt_exits_1(self):
        # A spanned set asks for disk 1 by its label, which drive Z: lacks.
        path, out = self.make("giveup.exe")
        wb.patch_header(path, crc=0, flags=wb.read_header(path)["flags"] | SFXF_SPANNED)
        for answer in (wb.IDABORT, wb.IDIGNORE):
            with self.subTest(answer=answer):
                run = wb.run(path, script=[f"on \"incorrect label\" press {answer}",
                                           f"on \"incorrect label\" press {wb.IDIGNORE}",
                                           f"on dialog press {wb.IDCANCEL}"])
                self.assertFalse(run.timed_out, run.summary())
                if answer == wb.IDABORT:
                    self.assertEqual(run.exit_code, 1, run.summary())
                    self.assertEqual(len(run.boxes), 1, run.summary())
                    self.assertEqual(self.main_dialogs(run), [])
                else:  # taken as disk 1: the dialog opens, and Close ends normally
                    self.assertEqual(run.exit_code, 0, run.summary())
                    self.assertEqual(len(self.main_dialogs(run)), 1, run.summary())

    # ---- the Meter --------------------------------------------------------------------------

    def test_meter_fill_measured_on_the_screen(self):
        path, out = self.make("meter.exe")
        pictures = os.path.join(self.dir, "meter")
        os.makedirs(pictures, exist_ok=True)
        # (name, messages sent first, position, range) for each picture
        cases = [
            ("fresh", [], 50, 100),
            ("zero", [(MTM_SETPOS, 0)], 0, 100),
            ("full", [(MTM_SETPOS, 100)], 100, 100),
            ("third", [(MTM_SETPOS, 33)], 33, 100),
            ("high-bits-dropped", [(MTM_SETPOS, 0x10000 + 25)], 25, 100),
            ("range-0", [(MTM_SETRANGE, 0)], 0, 1),
            ("above-the-range", [(MTM_SETRANGE, 100), (MTM_SETPOS, 150)], 100, 100),
        ]
        # Each message is sent: the Meter has handled it, and painted, when the step ends;
        # the capture then waits for the screen to settle.
        script = [f"on dialog show {IDC_METER} 1"]
        for name, sends, _, _ in cases:
            script += [f"send {IDC_METER} {m} {w} 0" for m, w in sends]
            bmp = wb.winpath(os.path.join(pictures, name + ".bmp"))
            script += ["report", f"capture {IDC_METER} {bmp}"]
        script.append(f"press {wb.IDCANCEL}")
        run = wb.run(path, script=script)
        self.check_clean(run, 0)
        # Before each picture the Meter holds what was sent to it, in its two 16-bit words.
        words = {MTM_SETRANGE: 100, MTM_SETPOS: 50}
        reports = run.reported_by("report")
        self.assertEqual(len(reports), len(cases), run.summary())
        for (name, sends, _, _), report in zip(cases, reports):
            words.update({m: w & 0xFFFF for m, w in sends})
            self.assertEqual(wb.control(report, IDC_METER)["meter"],
                             {"range": words[MTM_SETRANGE], "pos": words[MTM_SETPOS]}, name)
        fill = read_bmp(os.path.join(pictures, "full.bmp"))[2][0][0]
        empty = read_bmp(os.path.join(pictures, "zero.bmp"))[2][0][0]
        self.assertNotEqual(fill, empty)
        for name, _, pos, rng in cases:
            with self.subTest(name):
                width, height, rows = read_bmp(os.path.join(pictures, name + ".bmp"))
                top = rows[0]  # above the text: the two colours only
                filled = sum(1 for p in top if p == fill)
                self.assertEqual(filled + sum(1 for p in top if p == empty), width, name)
                self.assertEqual(top[:filled], [fill] * filled, name)  # from the left
                self.assertEqual(filled, min(width, width * pos // rng), name)

    # ---- a long run: cancelling it, and input that asks nothing -----------------------------
    # Input reaches a run through the driver's hold: the program's thread is stopped while
    # the input is posted, behind Unzip or behind the answer to a box, or once the Meter has
    # come to a given point; the run's next look at its queue then meets it, however fast
    # the machine is. The dialog reported under each question shows that the run was live.

    BIG = 3 * (64 << 20)

    def check_in_run(self, run, dialog):
        """Asserts that the main dialog, as a record shows it, was in the middle of a run:
        Unzip disabled, the Meter in the status line's place and short of its end."""
        meter = wb.control(dialog, IDC_METER)
        self.assertFalse(wb.control(dialog, wb.IDOK)["enabled"], run.summary())
        self.assertTrue(meter["visible"], run.summary())
        self.assertFalse(wb.control(dialog, IDC_STATUS)["visible"], run.summary())
        self.assertEqual(meter["meter"]["range"], 100, run.summary())
        self.assertLess(meter["meter"]["pos"], 100, run.summary())

    def held_at(self, run, step):
        """The Meter's position when the driver held the run at STEP ("hold ID PERCENT")."""
        holds = run.actions(step)
        self.assertEqual([h["ok"] for h in holds], [True], run.summary())
        self.assertEqual(holds[0]["meter"]["range"], 100, run.summary())
        return holds[0]["meter"]["pos"]

    def big_sfx(self):
        """One self-extractor of 192 MB for the long runs, made once; its folder emptied."""
        cls = type(self)
        if not getattr(cls, "_big", None):
            src = os.path.join(cls.dir, "big")
            os.makedirs(src, exist_ok=True)
            rnd = random.Random(3)
            for i in range(3):  # incompressible: stored, so the run is as long as the data
                with open(os.path.join(src, f"part{i}.bin"), "wb") as f:
                    f.write(rnd.randbytes(self.BIG // 3))
            cls._big = self.make("big.exe", source=src)
        shutil.rmtree(cls._big[1], ignore_errors=True)
        return cls._big

    def test_close_during_a_run_asks_and_yes_aborts(self):
        path, out = self.big_sfx()
        # The click on Close asks; No, with Alt+F4 right behind it: the run goes on, and
        # asks again.
        run = wb.run(path, timeout=120, script=[
            *unzip_meeting(CLICK_CLOSE), f"on \"{ABORT_QUESTION}\" report owner",
            *answer_meeting("", wb.IDNO, ALT_F4_OWNER),
            f"on \"{ABORT_QUESTION}\" report owner", f"press {wb.IDYES}"])
        self.check_clean(run, 1)
        questions = [b for b in run.boxes if b["text"] == ABORT_QUESTION]
        self.assertEqual(len(questions), 2, run.summary())
        self.box(run, ABORT_QUESTION, icon="question", buttons=(wb.IDYES, wb.IDNO))
        self.assertEqual(questions[0]["default"], wb.IDNO)
        self.assertEqual(len(run.boxes), 2, run.summary())  # no result box
        under = run.reported_by("report owner")
        self.assertEqual(len(under), 2, run.summary())
        for dialog in under:
            self.check_in_run(run, dialog)
        # Both questions came while the first file was written: it never takes its name.
        self.assertEqual(wb.files_below(out), {})

    def test_abort_leaves_no_part_of_a_file(self):
        # The file being written when the run stops never takes its name: what is left is
        # each file whole, or as it was before the run. The question before part1.bin is
        # answered with a click on the dialog queued behind the answer: the next write asks
        # (in part2.bin, new, after No; in part1.bin, replaced, after Yes), and Yes to that
        # ends the run there.
        path, out = self.big_sfx()
        source = digests(os.path.join(self.dir, "big"))
        old, part0 = digest(b"old"), source["part0.bin"]
        yes_at_part0 = f"on \"part0.bin already exists\" press {wb.IDYES}"
        cases = [
            # stopped in, files there before, steps before part1.bin, answer there, left
            ("a new file", ["part1.bin"], [], wb.IDNO, {"part0.bin": part0, "part1.bin": old}),
            ("a file replaced", list(source), [yes_at_part0], wb.IDYES,
             {"part0.bin": part0, "part1.bin": old, "part2.bin": old}),
        ]
        for why, existing, first, answer, left in cases:
            with self.subTest(f"stopped in {why}"):
                shutil.rmtree(out, ignore_errors=True)
                wb.write_files(out, {name: b"old" for name in existing})
                run = wb.run(path, timeout=120, script=[
                    f"on dialog press {wb.IDOK}", *first,
                    *answer_meeting("on \"part1.bin already exists\"", answer, CLICK_OWNER),
                    f"on \"{ABORT_QUESTION}\" report owner", f"press {wb.IDYES}"])
                self.check_clean(run, 1)
                [dialog] = run.reported_by("report owner")
                self.check_in_run(run, dialog)
                self.assertEqual(digests(out), left)

    def test_right_click_and_key_release_ask_nothing(self):
        # The run's first look at its queue meets them and takes them all, since none asks:
        # the run then writes the whole first file and stops at the question before
        # part1.bin with no other box. A click on the dialog queued behind Yes there does
        # ask, which shows that the run looks at its queue as it writes.
        path, out = self.big_sfx()
        wb.write_files(out, {"part1.bin": b"old"})
        overwrite = f"File {wb.winpath(out)}\\part1.bin already exists.  Overwrite file?"
        result = "3 file(s) unzipped successfully"
        run = wb.run(path, timeout=120, script=[
            *unzip_meeting(f"post {wb.IDCANCEL} {WM_RBUTTONDOWN} 2 0",
                           f"post {IDC_FOLDER} {WM_KEYUP} 65 0xC0000001"),
            *answer_meeting("on \"part1.bin already exists\"", wb.IDYES, CLICK_OWNER),
            f"on \"{ABORT_QUESTION}\" report owner", f"press {wb.IDNO}",
            f"on msgbox \"{result}\" press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        self.assertEqual([b["text"] for b in run.boxes], [overwrite, ABORT_QUESTION, result],
                         run.summary())
        [dialog] = run.reported_by("report owner")
        self.check_in_run(run, dialog)
        self.assertEqual(sum(len(d) for d in wb.files_below(out).values()), self.BIG)
        # The Meter ran this long run; afterwards the status line is back with the result.
        after = self.main_dialogs(run)[-1]
        self.assertFalse(wb.control(after, IDC_METER)["visible"])
        self.assertTrue(wb.control(after, IDC_STATUS)["visible"])
        self.assertEqual(wb.control(after, IDC_STATUS)["text"], result)

    def test_meter_decided_late_and_never_under_a_box(self):
        # Without an end-record offset the archive counts as small: the Meter waits for its
        # timer, whose message is posted here by hand to make the moment certain. The first
        # two files exist, so the run stops at a question before each.
        path, out = self.big_sfx()
        late = os.path.join(self.dir, "late.exe")
        shutil.copy(path, late)
        wb.patch_header(late, crc=0, endRecordOffset=0)
        os.makedirs(out)
        for name in ("part0.bin", "part1.bin"):
            with open(os.path.join(out, name), "wb") as f:
                f.write(b"old")
        run = wb.run(late, timeout=120, script=[
            f"on dialog press {wb.IDOK}",
            # Under the first question the timer, sent and so handled when the step ends,
            # changes nothing.
            f"on \"part0.bin already exists\" send -1 {METER_TIMER}", "report owner",
            # Yes, and the timer queued right behind it while the program is held: the run's
            # first look at its queue after the box is gone meets it, with almost nothing
            # written yet, and the Meter replaces the status line.
            *answer_meeting("", wb.IDYES, f"post -1 {METER_TIMER}"),
            f"on \"part1.bin already exists\" report owner", f"press {wb.IDCANCEL}"])
        self.check_clean(run, 1)
        # The dialog as reported under each box.
        reports = run.reported_by("report owner")
        self.assertEqual(len(reports), 2, run.summary())
        under_box, later = reports
        for record, meter in ((under_box, False), (later, True)):
            self.assertEqual(wb.control(record, IDC_METER)["visible"], meter, run.summary())
            self.assertEqual(wb.control(record, IDC_STATUS)["visible"], not meter, run.summary())
        # Shown, the Meter followed the run: the first of three equal files is done.
        self.assertEqual(wb.control(later, IDC_METER)["meter"], {"range": 100, "pos": 33})

    def test_pictures_of_the_dialog(self):
        """Pictures of the dialog before Unzip and of the Meter mid-run, written to
        WORK/pictures (the README's own come from test_pictures.py)."""
        source = os.path.join(self.dir, "big")
        self.big_sfx()
        path, _ = self.make("welcome.exe", source=source, folder="C:\\Brivel Welcome")
        out = os.path.join(wb.PREFIX, "drive_c", "Brivel Welcome")
        shutil.rmtree(out, ignore_errors=True)  # left by an earlier run: no overwrite question
        folder = os.path.join(wb.WORK, "pictures")
        os.makedirs(folder, exist_ok=True)
        before, during = os.path.join(folder, "dialog.bmp"), os.path.join(folder, "meter.bmp")
        meter = os.path.join(folder, "meter-control.bmp")
        # Mid-run: the run is held once its Meter shows 10 %, pictured, and then cancelled
        # by a click that its next look at the queue meets. (Where the hold takes depends on
        # when the driver gets to look, but its record tells, and a run that ended first
        # fails the hold.)
        hold = f"hold {IDC_METER} 10"
        run = wb.run(path, timeout=120, script=[
            f"on dialog capture 0 {wb.winpath(before)}", f"post 0 {WM_COMMAND} {wb.IDOK} 0",
            hold, f"capture 0 {wb.winpath(during)}", f"capture {IDC_METER} {wb.winpath(meter)}",
            CLICK_CLOSE, f"on \"{ABORT_QUESTION}\" report owner", f"press {wb.IDYES}"])
        self.check_clean(run, 1)
        self.assertTrue(10 <= self.held_at(run, hold) < 100, run.summary())
        [dialog] = run.reported_by("report owner")
        self.check_in_run(run, dialog)
        # Mid-run the Meter is partly filled: both colours on its top row.
        top = read_bmp(meter)[2][0]
        self.assertGreater(len(set(top)), 1)
        self.assertEqual(top[0], top[1])
        for bmp in (before, during):
            write_png(bmp, bmp[:-4] + ".png")
        shutil.rmtree(out, ignore_errors=True)

    def test_meter_shows_the_run_and_its_end(self):
        # The Meter repaints only when its picture changes: a long run still shows a fill
        # between its ends, and the run ends at 100 % with the status line back in the
        # Meter's place.
        path, out = self.big_sfx()
        picture = os.path.join(self.dir, "meter-mid-run.bmp")
        hold = f"hold {IDC_METER} 40"
        run = wb.run(path, timeout=120, script=[
            f"on dialog post 0 {WM_COMMAND} {wb.IDOK} 0", hold,
            f"capture {IDC_METER} {wb.winpath(picture)}",
            f"on msgbox report owner", f"press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        pos = self.held_at(run, hold)
        self.assertTrue(40 <= pos < 100, run.summary())
        width, _, rows = read_bmp(picture)
        top = rows[0]  # above the text: the fill's colour from the left, then the other one
        filled = next((i for i, p in enumerate(top) if p != top[0]), width)
        self.assertEqual(len(set(top[filled:])), 1, "two colours, split once")
        # Between its ends, and never ahead of the position (the screen may lag behind it:
        # Wine puts a window's paints on the screen from time to time, not at each paint).
        self.assertTrue(0 < filled <= width * pos // 100, (filled, width, pos))
        [dialog] = run.reported_by("report owner")
        self.assertEqual(wb.control(dialog, IDC_METER)["meter"], {"range": 100, "pos": 100})
        self.assertFalse(wb.control(dialog, IDC_METER)["visible"], run.summary())
        status = wb.control(dialog, IDC_STATUS)
        self.assertTrue(status["visible"], run.summary())
        self.assertEqual(status["text"], "3 file(s) unzipped successfully", run.summary())

    # ---- a run that stops in the middle of a file: no broken file under a real name ---------

    def stopping_sfx(self):
        """An unattended, overwriting self-extractor of three files, the middle one 300,000
        bytes of noise (stored as it is), made once; returns (path, files)."""
        cls = type(self)
        if not getattr(cls, "_stopping", None):
            files = {"a.txt": b"alpha\n", "big.bin": random.Random(7).randbytes(300000),
                     "z.txt": b"zulu\n"}
            source = os.path.join(cls.dir, "stopping")
            wb.write_files(source, files)
            path, _ = self.make("stopping.exe", "--auto", "--overwrite", source=source)
            cls._stopping = path, files
        return cls._stopping

    def check_stopped_in_big(self, sfx, out, text):
        """Runs SFX into OUT without and with an old big.bin there; each run must show TEXT
        and leave a.txt, and big.bin only as it was."""
        for existing in (False, True):
            with self.subTest("replacing a file" if existing else "new file"):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                expected = {"a.txt": digest(b"alpha\n")}
                if existing:
                    wb.write_files(out, {"big.bin": b"old"})
                    expected["big.bin"] = digest(b"old")
                run = wb.run(sfx, "/auto", wb.winpath(out),
                             script=["on dialog wait", f"on msgbox press {wb.IDOK}"])
                self.check_clean(run, 2, steps_left=None)
                self.assertEqual([b["text"][:len(text)] for b in run.boxes], [text], run.summary())
                self.assertEqual(digests(out), expected)

    def test_bad_crc_leaves_no_broken_file(self):
        path, files = self.stopping_sfx()
        damaged = os.path.join(self.dir, "stopping-crc.exe")
        shutil.copy(path, damaged)
        with open(damaged, "rb") as f:
            at = f.read().index(files["big.bin"][150000:150064])
        wb.patch_bytes(damaged, at, bytes([files["big.bin"][150000] ^ 0x04]))  # one data bit
        out = os.path.join(self.dir, "out-crc")
        self.check_stopped_in_big(damaged, out,
                                  f"ZIP damaged: file {wb.winpath(out)}\\big.bin: Bad CRC ")

    def test_full_disk_leaves_no_broken_file(self):
        path, files = self.stopping_sfx()
        disk = os.path.join(self.dir, "small-disk")
        os.makedirs(disk, exist_ok=True)
        if os.geteuid() != 0:
            self.skipTest("a full disk needs a small tmpfs, and mounting one needs root")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("a full disk needs a small tmpfs, which cannot be mounted here: "
                          + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", disk])
        out = os.path.join(disk, "out")
        self.check_stopped_in_big(path, out, f"Error writing to {wb.winpath(out)}\\big.bin.  "
                                             "Possible cause: disk full.")

    # ---- the password dialog ----------------------------------------------------------------

    def encrypted(self, name, password, last_plain=False):
        entries = [("a.txt", b"alpha\n", password), ("sub/b.txt", b"beta\n" * 100, password)]
        if last_plain:
            entries.append(("z.txt", b"plain\n", None))
        source = zip_encrypted(os.path.join(self.dir, name + ".zip"), entries)
        return self.make(name, source=source)

    def test_password_dialog(self):
        password = "".join(chr(33 + (i * 7) % 90) for i in range(254))
        typed300 = password + "#" * 46
        path, out = self.encrypted("locked.exe", password)
        ok = "2 file(s) unzipped successfully"
        cases = [
            # why, script for the password dialog, exit code, box texts, files expected
            ("empty OK does nothing, then 300 characters typed keep 254",
             [f"click {wb.IDOK}", "report", f"keys {IDC_PASSWORD} {typed300}",
              f"press {wb.IDOK}", f"on msgbox \"{ok}\" press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"],
             0, [ok], True),
            ("Cancel starts no run",
             [f"press {wb.IDCANCEL}", f"on dialog press {wb.IDCANCEL}"], 1, [], False),
            ("a wrong password",
             [f"keys {IDC_PASSWORD} wrong", f"press {wb.IDOK}",
              f"on msgbox press {wb.IDOK}"],
             2, ["Incorrect password specified"], False),
        ]
        for why, steps, code, texts, extracted in cases:
            with self.subTest(why):
                shutil.rmtree(out, ignore_errors=True)
                run = wb.run(path, script=[f"on dialog press {wb.IDOK}",
                                           f"on \"{PASSWORD_CAPTION}\" {steps[0]}"] + steps[1:])
                self.check_clean(run, code)
                self.assertEqual([b["text"] for b in run.boxes], texts, run.summary())
                pw = [w for w in run.dialogs if w["caption"] == PASSWORD_CAPTION][0]
                self.assertEqual(pw["owner"]["caption"], f"{wb.SFX_CAPTION} - locked.exe")
                self.assertEqual(pw["focus"], IDC_PASSWORD)
                self.assertTrue(wb.control(pw, IDC_PASSWORD)["style"] & 0x20)  # ES_PASSWORD
                self.assertEqual(os.path.exists(os.path.join(out, "a.txt")), extracted)
                if extracted:
                    self.assertEqual(wb.files_below(out), self.files)
                    self.assertEqual(len([w for w in run.dialogs
                                          if w["caption"] == PASSWORD_CAPTION]), 2)  # reported again

    def test_password_kept_and_flag_cleared(self):
        # Last entry not encrypted: the second Unzip asks nothing and uses the password again.
        path, out = self.encrypted("kept.exe", "pw", last_plain=True)
        ok = "3 file(s) unzipped successfully"
        run = wb.run(path, script=[
            f"on dialog press {wb.IDOK}", f"on \"{PASSWORD_CAPTION}\" keys {IDC_PASSWORD} pw",
            f"press {wb.IDOK}", f"on msgbox \"{ok}\" press {wb.IDOK}",
            f"on dialog check {IDC_OVERWRITE} 1", f"press {wb.IDOK}",
            f"on msgbox \"{ok}\" press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        self.assertEqual(len([w for w in run.dialogs if w["caption"] == PASSWORD_CAPTION]), 1)
        self.assertEqual([b["text"] for b in run.boxes], [ok, ok], run.summary())
        # Without the encrypted flag no password is asked for: the first entry stops the run.
        flagless, _ = self.encrypted("flagless.exe", "pw")
        wb.patch_header(flagless, crc=0, flags=wb.read_header(flagless)["flags"] & ~SFXF_ENCRYPTED)
        run = wb.run(flagless, script=[f"on dialog press {wb.IDOK}", f"on msgbox press {wb.IDOK}"])
        self.check_clean(run, 2)
        self.assertEqual([b["text"] for b in run.boxes], ["No password specified"], run.summary())
        self.assertFalse([w for w in run.dialogs if w["caption"] == PASSWORD_CAPTION])

    # ---- the archiver button ----------------------------------------------------------------

    def test_run_archiver(self):
        path, _ = self.make("arch.exe")
        spanned, _ = self.make("arch-span.exe")
        wb.patch_header(spanned, crc=0, flags=wb.read_header(spanned)["flags"] | SFXF_SPANNED)
        record = os.path.join(self.dir, "archiver-command.txt")
        recorder = wb.winpath(wb.DRIVER)
        key = r"HKCR\brivel\shell\open\command"
        env = wb.start()

        def register(value):
            args = ["delete", key, "/f"] if value is None else ["add", key, "/ve", "/d", value, "/f"]
            subprocess.run([wb.WINE, "reg", *args], env=env, capture_output=True, timeout=60)

        press = f"on dialog press {IDC_RUN_ARCHIVER}"
        stays = [f"on msgbox press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"]
        cases = [
            # why, registry value (None: none), file, script, command recorded (None: none)
            ("not registered", None, path, [press] + stays, None),
            ("registered", f"{recorder} \"%1\"", path, [press],
             f"{recorder} \"{wb.winpath(path)}\""),
            ("Shift held", f"{recorder} \"%1\"", path,
             [f"on dialog key {VK_SHIFT} down", f"press {IDC_RUN_ARCHIVER}",
              f"on msgbox key {VK_SHIFT} up"] + stays, None),
            # Disk 1 is asked for by its label, which drive Z: lacks: Ignore takes it as is.
            ("spanned set of .ZIP disks", f"{recorder} \"%1\"", spanned,
             [f"on \"incorrect label\" press {wb.IDIGNORE}"] * 2 + [press],
             f"{recorder} \"{wb.winpath(spanned)[:-3]}zip\""),
            ("a value without a space", recorder, path, [press],
             f"{recorder} \"{wb.winpath(path)}\""),
            ("the program is missing", r"C:\no\such\archiver.exe %1", path, [press] + stays, None),
        ]
        try:
            for why, value, sfx, script, command in cases:
                with self.subTest(why):
                    if os.path.exists(record):
                        os.remove(record)
                    register(value)
                    run = wb.run(sfx, env={"BRIVEL_RECORD": wb.winpath(record)}, script=script)
                    self.check_clean(run, 0)
                    if command is None:
                        self.assertFalse(os.path.exists(record))
                        self.assertEqual(len(run.boxes), 1, run.summary())
                        self.assertTrue(run.boxes[0]["text"].startswith(NOT_FOUND), run.summary())
                        self.assertIsNotNone(run.boxes[0]["owner"])
                    else:
                        for _ in range(100 * wb.SLOW):  # the recorder runs on after the stub has ended
                            if os.path.exists(record) and os.path.getsize(record):
                                break
                            subprocess.run(["sleep", "0.1"])
                        with open(record, encoding="utf-8") as f:
                            self.assertEqual(f.read(), command)
                        self.assertFalse([b for b in run.boxes if NOT_FOUND in b["text"]],
                                         run.summary())
        finally:
            register(None)


if __name__ == "__main__":
    unittest.main()
