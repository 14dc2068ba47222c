"""The README's pictures, taken from the real 64-bit stub under 64-bit Wine: the dialog
before Unzip, the Meter part way through a long run, the password dialog and the overwrite
question, with the fonts a Windows desktop has (Tahoma, and Marlett for the caption's
buttons) from Debian's fonts-wine. They are written to WORK/pictures as PNG files, and
with BRIVEL_PICTURES=FOLDER there too (scripts/readme_pictures.sh writes them into docs/).

Windows draws the caption's close button as Marlett's cross. Where Wine has no Marlett it
draws the character that stands for the cross in another font, the letter "r", or an
empty box where that font has none: each picture's close button must show the cross."""
import os
import random
import shutil
import unittest

import winebench as wb
from test_dialog import read_bmp, write_png, zip_encrypted

IDC_METER, IDC_PASSWORD = 201, 402
WM_COMMAND, WM_LBUTTONDOWN = 0x111, 0x201
PASSWORD_CAPTION = "Brivel Self-Extractor - Password"
ABORT_QUESTION = "Abort unzip operation?"
WINE_FONTS = "/usr/share/wine/fonts"  # Debian's fonts-wine
WELCOME = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       "examples", "welcome")


def setUpModule():
    if wb.ARCH == "x64":
        wb.start()


def luminance(p):
    return ((p >> 16) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114) // 1000


def close_button_glyph(width, rows):
    """The dark pixels {(x, y)} drawn on the caption's close button in the picture of a
    whole window (ROWS of 0xRRGGBB values): the button is the light area that the dark
    caption encloses at the right end of the title bar."""
    left, bottom = max(0, width - 40), min(len(rows), 32)
    light = {(x, y) for y in range(bottom) for x in range(left, width) if luminance(rows[y][x]) >= 200}
    best = set()
    while light:
        area, todo = set(), [light.pop()]
        while todo:
            x, y = todo.pop()
            area.add((x, y))
            for near in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if near in light:
                    light.remove(near)
                    todo.append(near)
        xs, ys = [x for x, _ in area], [y for _, y in area]
        enclosed = min(xs) > left and max(xs) < width - 1 and min(ys) > 0 and max(ys) < bottom - 1
        if enclosed and len(area) > len(best):
            best = area
    if not best:
        return set()
    x0, x1 = min(x for x, _ in best), max(x for x, _ in best)
    y0, y1 = min(y for _, y in best), max(y for _, y in best)
    return {(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)
            if luminance(rows[y][x]) < 100}


def is_cross(glyph):
    """Whether the pixels form Marlett's close cross: a square of at least 5 pixels whose
    two diagonals are both drawn in every row, with nothing off them (a stroke may be two
    pixels wide). A letter, a box or a blot is not."""
    if not glyph:
        return False
    x0, x1 = min(x for x, _ in glyph), max(x for x, _ in glyph)
    y0, y1 = min(y for _, y in glyph), max(y for _, y in glyph)
    if x1 - x0 < 4 or abs((x1 - x0) - (y1 - y0)) > 1:
        return False

    def on_down(x, y):
        return abs((x - x0) - (y - y0)) <= 1

    def on_up(x, y):
        return abs((x1 - x) - (y - y0)) <= 1
    if not all(on_down(x, y) or on_up(x, y) for x, y in glyph):
        return False
    return all(any(on_down(x, y) for x, yy in glyph if yy == y)
               and any(on_up(x, y) for x, yy in glyph if yy == y) for y in range(y0, y1 + 1))


class CrossCheck(unittest.TestCase):
    """The close button's check tells the cross from what a missing Marlett leaves."""

    CASES = [
        # why, picture of the glyph ("#" a dark pixel), a cross
        ("Marlett's cross as Wine draws it", ["#......#",
                                              ".#....#.",
                                              "..#..#..",
                                              "...##...",
                                              "...##...",
                                              "..#..#..",
                                              ".#....#.",
                                              "#......#"], True),
        ("a bold cross, strokes two pixels wide", ["##...##",
                                                   ".##.##.",
                                                   "..###..",
                                                   "..###..",
                                                   ".##.##.",
                                                   "##...##"], True),
        ("the letter r of a substitute font (as the pictures showed it)", ["#.##",
                                                                           "#...",
                                                                           "#...",
                                                                           "#...",
                                                                           "#...",
                                                                           "#...",
                                                                           "#..."], False),
        ("a missing-glyph box", ["######",
                                 "#....#",
                                 "#....#",
                                 "#....#",
                                 "#....#",
                                 "######"], False),
        ("a filled square", ["#####"] * 5, False),
        ("one diagonal only", ["#....", ".#...", "..#..", "...#.", "....#"], False),
        ("a cross too small to tell", ["#.#", ".#.", "#.#"], False),
        ("nothing", [], False),
    ]

    def test_cross_or_not(self):
        for why, art, cross in self.CASES:
            with self.subTest(why):
                glyph = {(x + 7, y + 3) for y, line in enumerate(art)
                         for x, c in enumerate(line) if c == "#"}
                self.assertEqual(is_cross(glyph), cross)


@unittest.skipUnless(wb.ARCH == "x64", "the README's pictures are taken under 64-bit Wine")
class ReadmePictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("pictures")
        cls.out = os.path.join(wb.PREFIX, "drive_c", "Brivel Welcome")
        # Wine as Debian ships it does not load fonts-wine's files from its own folder:
        # they go where Windows keeps its fonts, for this test's runs only.
        if not os.path.isfile(os.path.join(WINE_FONTS, "marlett.ttf")):
            raise wb.BenchError(f"no {WINE_FONTS}/marlett.ttf: install fonts-wine (scripts/setup.sh)")
        cls.fonts = []
        folder = os.path.join(wb.PREFIX, "drive_c", "windows", "Fonts")
        os.makedirs(folder, exist_ok=True)
        for name in sorted(os.listdir(WINE_FONTS)):
            link = os.path.join(folder, name)
            if not os.path.lexists(link):
                os.symlink(os.path.join(WINE_FONTS, name), link)
                cls.fonts.append(link)

    @classmethod
    def tearDownClass(cls):
        for link in cls.fonts:
            os.remove(link)

    def setUp(self):
        shutil.rmtree(self.out, ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(self.out, ignore_errors=True)

    def make(self, name, source, *options):
        return wb.make_sfx(os.path.join(self.dir, name), "--folder", "C:\\Brivel Welcome",
                           *options, source)

    def check_clean(self, run, code):
        self.assertFalse(run.timed_out, run.summary())
        self.assertEqual(run.errors, [], run.summary())
        self.assertEqual(run.steps_left, 0, run.summary())
        self.assertEqual(run.exit_code, code, run.summary())

    def bmp(self, name):
        return os.path.join(self.dir, name + ".bmp")

    def keep(self, name):
        """Checks the picture NAME.bmp and keeps it as NAME.png, beside it and in
        BRIVEL_PICTURES."""
        width, _, rows = read_bmp(self.bmp(name))
        glyph = close_button_glyph(width, rows)
        self.assertTrue(is_cross(glyph), f"{name}: the close button shows no cross but "
                        f"{sorted(glyph)}: is Marlett there (fonts-wine)?")
        png = os.path.join(self.dir, name + ".png")
        write_png(self.bmp(name), png)
        wanted = os.environ.get("BRIVEL_PICTURES")
        if wanted:
            shutil.copyfile(png, os.path.join(wanted, name + ".png"))

    def test_dialog_and_meter(self):
        source = os.path.join(self.dir, "big")
        rnd = random.Random(3)
        wb.write_files(source, {f"part{i}.bin": rnd.randbytes(40 << 20) for i in range(3)})
        path = self.make("welcome.exe", source)
        # Mid-run: the run is held once its Meter shows 10 %, pictured, and cancelled by a
        # click on Close that its next look at the queue meets.
        hold = f"hold {IDC_METER} 10"
        meter = os.path.join(self.dir, "meter-control.bmp")
        run = wb.run(path, timeout=120, script=[
            f"on dialog capture 0 {wb.winpath(self.bmp('dialog'))}",
            f"post 0 {WM_COMMAND} {wb.IDOK} 0", hold,
            f"capture 0 {wb.winpath(self.bmp('meter'))}", f"capture {IDC_METER} {wb.winpath(meter)}",
            f"post {wb.IDCANCEL} {WM_LBUTTONDOWN} 1 0", f"on \"{ABORT_QUESTION}\" press {wb.IDYES}"])
        self.check_clean(run, 1)
        [held] = run.actions(hold)
        self.assertTrue(10 <= held["meter"]["pos"] < 100, run.summary())
        # Partly filled: both colours on the Meter's top row, the fill's from the left.
        top = read_bmp(meter)[2][0]
        self.assertGreater(len(set(top)), 1)
        self.assertEqual(top[0], top[1])
        self.keep("dialog")
        self.keep("meter")

    def test_unicode_meter(self):
        # Names in several scripts, a title beyond ASCII and an unzip folder in Greek and
        # Cyrillic, which code page 1252 cannot hold. The big file has a Latin-1 name: the
        # Meter's 6-point "MS Sans Serif" is fonts-wine's bitmap font for code page 1252,
        # which has no other letters, and Wine links no other font to it. (CJK would show
        # as boxes in the dialog's bitmap font too.)
        source = os.path.join(self.dir, "unicode")
        shutil.rmtree(source, ignore_errors=True)
        wb.write_files(source, {"Über uns.txt": b"Willkommen\r\n",
                                "Ελληνικά.txt": "Γειά σας\r\n".encode(),
                                "Русский/Описание.txt": "Привет\r\n".encode(),
                                "résumé.pdf": random.Random(5).randbytes(40 << 20)})
        out = os.path.join(wb.PREFIX, "drive_c", "Ελληνικά")
        shutil.rmtree(out, ignore_errors=True)
        self.addCleanup(shutil.rmtree, out, True)
        path = wb.make_sfx(os.path.join(self.dir, "unicode.exe"), "--folder",
                           "C:\\Ελληνικά\\Документы", "--title", "Überblick", "--caption", source)
        hold = f"hold {IDC_METER} 10"
        meter = os.path.join(self.dir, "unicode-control.bmp")
        run = wb.run(path, timeout=120, script=[
            f"on dialog post 0 {WM_COMMAND} {wb.IDOK} 0", hold,
            f"capture 0 {wb.winpath(self.bmp('unicode'))}", f"capture {IDC_METER} {wb.winpath(meter)}",
            f"post {wb.IDCANCEL} {WM_LBUTTONDOWN} 1 0", f"on \"{ABORT_QUESTION}\" press {wb.IDYES}"])
        self.check_clean(run, 1)
        self.assertEqual([d["caption"] for d in run.dialogs][:1], ["Überblick"], run.summary())
        [held] = run.actions(hold)
        self.assertTrue(10 <= held["meter"]["pos"] < 100, run.summary())
        top = read_bmp(meter)[2][0]
        self.assertGreater(len(set(top)), 1, "the Meter is drawn partly filled")
        # The unzip folder was made by its own name, beyond code page 1252.
        self.assertTrue(os.path.isdir(os.path.join(out, "Документы")), run.summary())
        self.keep("unicode")

    def test_password_dialog(self):
        source = zip_encrypted(os.path.join(self.dir, "locked.zip"),
                               [("readme.txt", b"Welcome\r\n", "secret")])
        path = self.make("welcome.exe", source)
        run = wb.run(path, script=[
            f"on dialog press {wb.IDOK}", f"on \"{PASSWORD_CAPTION}\" keys {IDC_PASSWORD} secret",
            f"capture 0 {wb.winpath(self.bmp('password'))}", f"press {wb.IDCANCEL}",
            f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 1)
        self.assertEqual([w["caption"] for w in run.dialogs][1], PASSWORD_CAPTION, run.summary())
        self.keep("password")

    def test_overwrite_question(self):
        path = self.make("welcome.exe", WELCOME)
        wb.write_files(self.out, {"readme.txt": b"an older readme\r\n"})
        question = "File C:\\Brivel Welcome\\readme.txt already exists.  Overwrite file?"
        run = wb.run(path, script=[
            f"on dialog press {wb.IDOK}",
            f"on \"already exists\" capture 0 {wb.winpath(self.bmp('overwrite'))}",
            f"press {wb.IDCANCEL}"])
        self.check_clean(run, 1)
        self.assertEqual([b["text"] for b in run.boxes], [question], run.summary())
        self.keep("overwrite")


if __name__ == "__main__":
    unittest.main()
