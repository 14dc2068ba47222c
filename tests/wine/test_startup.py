"""Start-up under Wine: the boxes a self-extractor shows before its dialog, and the exit
code of every start-up path (0 normal end, 1 the user declined, 2 an error was shown)."""
import os
import shutil
import unittest

import winebench as wb

MESSAGE_0 = "This is an incomplete self-extractor;\nplease re-create the file and try again."
MESSAGE_39 = ("Zip file is damaged, truncated, or has been changed since it was created.   "
              "If you downloaded this file, try downloading again.")
MESSAGE_12 = "The unzip folder is too long: it may have at most 260 characters."
WM_KEYDOWN, VK_ESCAPE = 0x100, 27
# The unattended main dialog unzips and closes by itself; boxes still get answered.
LET_DIALOG_BE = "on dialog wait"


def setUpModule():
    wb.start()


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("startup")
        payload = os.path.join(cls.dir, "payload")
        os.makedirs(os.path.join(payload, "sub"))
        with open(os.path.join(payload, "a.txt"), "w") as f:
            f.write("alpha\n")
        with open(os.path.join(payload, "sub", "b.txt"), "w") as f:
            f.write("beta\n" * 100)
        cls.payload = payload
        # Every self-extractor here runs unattended and unzips, if it gets that far, into a
        # folder of its own; its dialog closes by itself, so the scripts let it be.
        cls.out = os.path.join(cls.dir, "out")
        cls.base = cls.make("base.exe", "--auto")

    @classmethod
    def make(cls, name, *options):
        # Overwrite on: the unattended runs all unzip into the same folder.
        return wb.make_sfx(os.path.join(cls.dir, name), "--folder", wb.winpath(cls.out),
                           "--overwrite", *options, cls.payload)

    def damaged(self, name, **fields):
        """A copy of the sound self-extractor with header fields overwritten."""
        path = os.path.join(self.dir, name)
        shutil.copy(self.base, path)
        wb.patch_header(path, **fields)
        return path

    def assertBoxes(self, run, expected):
        """expected: (caption, text, icon, buttons) for each box, in order. None of the
        start-up boxes has an owner window."""
        got = [(b["caption"], b["text"], b["icon"], b["buttons"]) for b in run.boxes]
        self.assertEqual(got, expected, run.summary())
        for b in run.boxes:
            self.assertIsNone(b["owner"], run.summary())
        self.assertFalse(run.timed_out, run.summary())
        self.assertEqual(run.errors, [], run.summary())

    def test_sound_file_ends_normally(self):
        run = wb.run(self.base, script=[LET_DIALOG_BE])
        self.assertBoxes(run, [])
        self.assertEqual(run.exit_code, 0, run.summary())

    def test_damaged_file_shows_one_error_and_exits_2(self):
        size = os.path.getsize(self.base)
        h = wb.read_header(self.base)
        with open(self.base, "rb") as f:
            self.assertEqual(wb.header_offsets(f.read()), [h["offset"]])
        # crc=0 keeps the CRC check from firing before the damage it is about.
        cases = [
            ("options block runs past the end of the file",
             dict(crc=0, optionsOffset=size - 3, coveredLength=size + 5), wb.HEADER_CORRUPT_TEXT),
            ("options block lies beyond the end of the file",
             dict(crc=0, optionsOffset=size + 16, coveredLength=size + 21), wb.HEADER_CORRUPT_TEXT),
            ("options block ends before it starts",
             dict(crc=0, coveredLength=h["optionsOffset"] - 1), wb.HEADER_CORRUPT_TEXT),
            ("options block longer than its 1256-byte limit",
             dict(crc=0, optionsOffset=h["coveredLength"] - 1257), wb.HEADER_CORRUPT_TEXT),
            ("CRC differs", dict(crc=h["crc"] ^ 1), wb.HEADER_CORRUPT_TEXT),
            ("end record not where the header says",
             dict(crc=0, endRecordOffset=h["endRecordOffset"] - 1), MESSAGE_39),
            ("entry point differs", dict(crc=0, entryPoint=h["entryPoint"] + 1), MESSAGE_39),
            ("never finished by the builder", dict(crc=0, completeWord=0), MESSAGE_0),
        ]
        for i, (why, fields, text) in enumerate(cases):
            with self.subTest(why):
                run = wb.run(self.damaged(f"damaged{i}.exe", **fields))
                self.assertBoxes(run, [(wb.SFX_CAPTION, text, "hand", [wb.IDOK])])
                self.assertEqual(run.exit_code, 2, run.summary())

    def test_an_error_box_ends_with_2_however_it_is_closed(self):
        # Closed by its close box or Escape, an OK box answers Cancel: that is no "stop"
        # from the user, and the error stays an error.
        h = wb.read_header(self.base)
        damaged = {"CRC differs": self.damaged("closed-crc.exe", crc=h["crc"] ^ 1),
                   "never finished": self.damaged("closed-unfinished.exe", crc=0, completeWord=0)}
        closings = {"OK": f"press {wb.IDOK}", "close box": "close",
                    "Escape": f"post 0 {WM_KEYDOWN} {VK_ESCAPE} 0"}
        for why, path in damaged.items():
            for how, answer in closings.items():
                with self.subTest(f"{why}, {how}"):
                    run = wb.run(path, script=[f"on msgbox {answer}"], default="none")
                    self.assertEqual(len(run.boxes), 1, run.summary())
                    self.assertEqual(run.boxes[0]["icon"], "hand", run.summary())
                    self.assertEqual(run.exit_code, 2, run.summary())

    def test_a_closed_startup_message_goes_on(self):
        path = self.make("closed-message.exe", "--auto", "--message", "Welcome")
        for how, answer in (("close box", "close"), ("Escape", f"post 0 {WM_KEYDOWN} {VK_ESCAPE} 0")):
            with self.subTest(how):
                shutil.rmtree(self.out, ignore_errors=True)
                run = wb.run(path, script=[f"on msgbox {answer}", LET_DIALOG_BE])
                self.assertBoxes(run, [(wb.SFX_CAPTION, "Welcome", "none", [wb.IDOK])])
                self.assertEqual(run.exit_code, 0, run.summary())
                self.assertEqual(wb.files_below(self.out)["a.txt"], b"alpha\n")

    def test_a_folder_too_long_on_the_command_line_is_refused(self):
        # Neither cut into another path nor replaced by the temporary folder: refused before
        # anything is written, whether or not the file unzips unattended by itself.
        dialog = wb.make_sfx(os.path.join(self.dir, "long-dialog.exe"), self.payload)
        spare = os.path.join(self.dir, "long-target")
        temp = os.path.join(self.dir, "long-temp")
        folder = wb.winpath(spare) + "\\" + "y" * (260 - len(wb.winpath(spare)))
        self.assertEqual(len(folder), 261)
        env = {"TEMP": wb.winpath(temp), "TMP": wb.winpath(temp)}
        for sfx in (self.base, dialog):
            for arguments in (f"/auto {folder}", f'/auto "{folder}"'):
                with self.subTest(sfx=os.path.basename(sfx), arguments=arguments[:7]):
                    for empty in (spare, temp, self.out):
                        shutil.rmtree(empty, ignore_errors=True)
                    os.makedirs(spare)
                    os.makedirs(temp)
                    run = wb.run(sfx, cmdline=f'"{wb.winpath(sfx)}" {arguments}', env=env,
                                 default="ok")
                    self.assertBoxes(run, [(wb.SFX_CAPTION, MESSAGE_12, "hand", [wb.IDOK])])
                    self.assertEqual(run.exit_code, 2, run.summary())
                    self.assertEqual((os.listdir(spare), os.listdir(temp)), ([], []))
                    self.assertFalse(os.path.exists(self.out))
        # A long folder that fits, with the archive's names behind it, is taken as it is.
        shutil.rmtree(spare)
        folder = folder[:240]
        run = wb.run(self.base, cmdline=f'"{wb.winpath(self.base)}" /auto "{folder}"',
                     script=[LET_DIALOG_BE])
        self.assertEqual(run.exit_code, 0, run.summary())
        self.assertEqual(wb.files_below(spare).get(folder.rsplit("\\", 1)[1] + "/a.txt"), b"alpha\n")

    def test_startup_message_and_info(self):
        ok, yes_no, ok_cancel = [wb.IDOK], [wb.IDYES, wb.IDNO], [wb.IDOK, wb.IDCANCEL]
        info = "-win32 -le -overwrite"
        cases = [
            # why, builder options, arguments, script, (caption, text, buttons), exit code
            ("message only", ["--message", "Welcome"], [], [],
             (wb.SFX_CAPTION, "Welcome", ok), 0),
            ("message under the title", ["--message", "Welcome", "--title", "Acme Setup"], [], [],
             ("Acme Setup", "Welcome", ok), 0),
            ("OK/Cancel without the question is a plain box",
             ["--message", "Hi", "--startup-okcancel"], [], [], (wb.SFX_CAPTION, "Hi", ok), 0),
            ("question answered Yes", ["--message", "Go on?", "--startup-ask"], [],
             [f"press {wb.IDYES}"], (wb.SFX_CAPTION, "Go on?", yes_no), 0),
            ("question answered No", ["--message", "Go on?", "--startup-ask"], [],
             [f"press {wb.IDNO}"], (wb.SFX_CAPTION, "Go on?", yes_no), 1),
            ("OK/Cancel answered Cancel",
             ["--message", "Go on?", "--startup-ask", "--startup-okcancel"], [],
             [f"press {wb.IDCANCEL}"], (wb.SFX_CAPTION, "Go on?", ok_cancel), 1),
            ("-info comes before the start-up message",
             ["--message", "Welcome", "--info", info], ["-info"], [],
             (wb.SFX_CAPTION, info, ok), 0),
        ]
        for i, (why, options, args, script, (caption, text, buttons), code) in enumerate(cases):
            with self.subTest(why):
                path = self.make(f"message{i}.exe", "--auto", *options)
                run = wb.run(path, *args, script=script + [LET_DIALOG_BE])
                self.assertBoxes(run, [(caption, text, "none", buttons)])
                self.assertEqual(run.exit_code, code, run.summary())

    def test_info_on_a_damaged_file_shows_the_damage(self):
        h = wb.read_header(self.base)
        run = wb.run(self.damaged("info-damaged.exe", crc=h["crc"] ^ 1), "-info")
        self.assertBoxes(run, [(wb.SFX_CAPTION, wb.HEADER_CORRUPT_TEXT, "hand", [wb.IDOK])])
        self.assertEqual(run.exit_code, 2, run.summary())


if __name__ == "__main__":
    unittest.main()
