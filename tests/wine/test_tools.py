"""brivel-make and brivel-extract built for Windows, under Wine, against the Linux tools.

Each pair runs in a folder of its own (lin/ and win/) with the same relative names, so that
whatever a tool prints about a path reads the same. Both run in the bench's time zone, which
the wineserver took when it started: from the same folder or ZIP the Windows builder must
write the very bytes the Linux one writes (DOS times from local time, the files' modes as
the Windows build makes them: rw-r--r-- files, r--r--r-- read-only ones, rwxr-xr-x
folders), refuse what the Linux one refuses with the same message and exit code 2, and
brivel-extract for Windows must list, test and unpack as the Linux one does.

The tools are tested in their 64-bit build, which every machine runs under Wine.
"""
import os
import shutil
import stat
import subprocess
import sys
import unittest
import zipfile

import winebench as wb

WINDOWS_MAKE = os.path.join(wb.BUILD, "win64", "brivel-make-win64.exe")
WINDOWS_EXTRACT = os.path.join(wb.BUILD, "win64", "brivel-extract-win64.exe")
LINUX_EXTRACT = os.path.join(wb.BUILD, "brivel-extract")
STUB32 = os.path.join(wb.BUILD, "win32", "brivel-sfx.exe")
STUB64 = os.path.join(wb.BUILD, "win64", "brivel-sfx64.exe")

# Even seconds: DOS times keep two-second steps; one before 1980, which both clamp.
TIMES = [1700000000, 1234567890, 1600000000 + 86400 * 180, 300000000]


def setUpModule():
    if wb.ARCH != "x64":
        raise unittest.SkipTest("the Windows tools are tested in their 64-bit build (run_wine_tests.py x64)")
    wb.start()


def tool_env():
    """The bench's environment (time zone included) without the variables that name the
    stubs, so that each builder finds them as it would by itself."""
    env = dict(wb.start())
    for name in ("BRIVEL_STUB", "BRIVEL_STUB64"):
        env.pop(name, None)
    return env


def run_pair(base, args, stdin=b"", env=None):
    """Runs the Linux tool in base/lin and the Windows one in base/win with the same
    arguments (and the variables of env besides); returns {"lin": (exit code, stdout,
    stderr), "win": ...}, line ends as on Linux."""
    kind, args = args[0], args[1:]
    programs = {"make": (wb.MAKE, WINDOWS_MAKE), "extract": (LINUX_EXTRACT, WINDOWS_EXTRACT)}[kind]
    wb.require(*programs)
    env = dict(tool_env(), **(env or {}))
    results = {}
    for side, program in zip(("lin", "win"), programs):
        cwd = os.path.join(base, side)
        os.makedirs(cwd, exist_ok=True)
        cmd = [program] + list(args) if side == "lin" else [wb.WINE, program] + list(args)
        # Files, not pipes: Wine's helper processes would hold a pipe open.
        out_path, err_path, in_path = (os.path.join(base, f"{side}.{n}") for n in ("out", "err", "in"))
        with open(in_path, "wb") as f:
            f.write(stdin)
        code, texts = _run_to_files(cmd, env, cwd, in_path, out_path, err_path)
        if side == "win" and code == 1 and texts == ["", ""]:
            # Our tools always say why they fail: a silent 1 is Wine failing to start the
            # program (seen once on a busy machine). It gets a second start; a second
            # failure is shown with Wine's own errors.
            print(f"run_pair: Wine ended {program} with 1 and said nothing; starting it again",
                  file=sys.stderr, flush=True)
            code, texts = _run_to_files(cmd, env, cwd, in_path, out_path, err_path)
            if code == 1 and texts == ["", ""]:
                _, shown = _run_to_files(cmd, dict(env, WINEDEBUG="err+all"), cwd, in_path, out_path, err_path)
                print(f"run_pair: again; with Wine's errors shown:\n{shown[1][-3000:]}", file=sys.stderr, flush=True)
        results[side] = (code, *texts)
    return results


def _run_to_files(cmd, env, cwd, in_path, out_path, err_path):
    with open(in_path, "rb") as i, open(out_path, "wb") as out, open(err_path, "wb") as err:
        code = subprocess.run(cmd, env=env, cwd=cwd, stdin=i, stdout=out, stderr=err, timeout=300).returncode
    texts = []
    for path in (out_path, err_path):
        with open(path, "rb") as f:
            texts.append(f.read().replace(b"\r\n", b"\n").decode("utf-8", errors="replace"))
    return code, texts


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree_with_times(folder):
    """{relative path: (bytes, modification time)} below folder; a folder's are None (its
    time is when it was made)."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(top, name), folder)] = (None, None)
        for name in files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder)] = (read(path), int(os.stat(path).st_mtime))
    return found


def windows_modes(root):
    """The modes the Windows build gives: 0644 files, 0755 folders."""
    for top, dirs, names in os.walk(root):
        for name in dirs:
            os.chmod(os.path.join(top, name), 0o755)
        for name in names:
            os.chmod(os.path.join(top, name), 0o644)


def make_source(root):
    """A folder whose Linux modes are the ones the Windows build gives: 0644 files, 0755
    folders, 0444 for the read-only file."""
    files = {
        "readme.txt": b"built on Windows and on Linux alike\n",
        "docs/numbers.csv": "".join(f"{i},{i * i}\n" for i in range(30000)).encode(),
        "docs/deeper/noise.bin": bytes((i * 2654435761) >> 13 & 0xFF for i in range(50000)),
        "docs/empty.dat": b"",
        "locked.txt": b"read-only on both systems\n",
        # Names beyond ASCII, which both builders write in UTF-8 with bit 11.
        "Über/日本語 😀.txt": "説明".encode("utf-8"),
    }
    wb.write_files(root, files)
    os.makedirs(os.path.join(root, "empty folder"))
    windows_modes(root)
    os.chmod(os.path.join(root, "locked.txt"), 0o444)
    paths = sorted(os.path.join(top, n) for top, dirs, names in os.walk(root) for n in dirs + names)
    for i, path in enumerate(paths):
        t = TIMES[i % len(TIMES)] + 3600 * i
        os.utime(path, (t, t))
    os.utime(root, (TIMES[0], TIMES[0]))


class Builder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("tools-make")
        # The source folder's own name is not ASCII: the Windows build reaches it through
        # the wide calls, and writes an output of such a name.
        cls.source = "Quellordner é"
        make_source(os.path.join(cls.dir, cls.source))
        cls.zip = os.path.join(cls.dir, "source.zip")
        # Info-ZIP zip marks no name as UTF-8 here: the names beyond ASCII stay out of it.
        subprocess.run(["zip", "-q", "-r", "-X", cls.zip, ".", "-x", "Über/*"], cwd=os.path.join(cls.dir, cls.source),
                       check=True, env=dict(os.environ, TZ=wb.TZ_NAME))
        shutil.copy(STUB32, os.path.join(cls.dir, "stub.exe"))

    def assert_same_output(self, case, args, output, env=None):
        base = os.path.join(self.dir, case)
        shutil.rmtree(base, ignore_errors=True)
        r = run_pair(base, ["make", "-o", output] + args, env=env)
        self.assertEqual(r["lin"][0], 0, r["lin"])
        self.assertEqual(r["win"], r["lin"])
        made = {side: read(os.path.join(base, side, output)) for side in ("lin", "win")}
        self.assertEqual(len(made["win"]), len(made["lin"]))
        differ = next((i for i, (a, b) in enumerate(zip(made["win"], made["lin"])) if a != b), None)
        self.assertIsNone(differ, "the Windows build wrote other bytes, the first at offset %s" % differ)
        self.assertEqual(sorted(os.listdir(os.path.join(base, "win"))), [output], "nothing else is left")
        return made["lin"]

    def test_same_bytes_from_folder_and_zip(self):
        src = os.path.join("..", "..", self.source)
        cases = [
            # no --stub: each finds the stub of its build tree by itself
            ("folder", [src], "out.exe"),
            ("folder-x64", ["--x64", "--auto", "--title", "Tëst", "--folder", ".", src], "sortie é.exe"),
            ("zip", ["--stub", os.path.join("..", "..", "stub.exe"), "--message", "Go on?", "--startup-ask",
                     os.path.join("..", "..", "source.zip")], "from-zip.exe"),
        ]
        for case, args, output in cases:
            with self.subTest(case=case):
                made = self.assert_same_output(case, args, output)
                # The modes the Windows build gives, as a Linux tree made with umask 022 has them.
                with zipfile.ZipFile(os.path.join(self.dir, case, "lin", output)) as z:
                    modes = {i.filename: i.external_attr >> 16 for i in z.infolist()}
                if case == "zip":
                    self.assertIn(b"Go on?", made)
                else:
                    self.assertEqual(modes["locked.txt"], stat.S_IFREG | 0o444)
                    self.assertEqual(modes["readme.txt"], stat.S_IFREG | 0o644)
                    self.assertEqual(modes["empty folder/"], stat.S_IFDIR | 0o755)

    def test_same_bytes_compressed_on_threads(self):
        """Many files of many kinds, compressed side by side on Win32 threads and on POSIX
        ones, at the default level (libdeflate's strongest, as the Windows build compiles it
        from Debian's source) and at the fastest: the same archive whatever the number of
        threads on either side."""
        many = os.path.join(self.dir, "many files")
        shutil.rmtree(many, ignore_errors=True)
        files = {"program.exe": read(STUB64), "noise.bin": os.urandom(70000), "empty.txt": b""}
        for i in range(60):
            files["texts/%02d/notes.txt" % (i % 7)] = b"".join(b"note %d of %d: %d\n" % (j, i, j * 7919 % 1009)
                                                               for j in range(i * 40))
            files["texts/%02d.csv" % i] = "".join(f"{j},{j * i},{'x' * (j % 13)}\n" for j in range(i * 30)).encode()
        wb.write_files(many, files)
        windows_modes(many)
        src = os.path.join("..", "..", "many files")
        cases = [
            ("many-default", [src], None),
            ("many-5-threads", [src], {"BRIVEL_MAKE_THREADS": "5"}),
            ("many-1-thread-level-1", ["--level", "1", src], {"BRIVEL_MAKE_THREADS": "1"}),
        ]
        made = {}
        for case, args, env in cases:
            with self.subTest(case=case):
                made[case] = self.assert_same_output(case, args, "many.exe", env)
        self.assertEqual(made["many-5-threads"], made["many-default"])
        self.assertLess(len(made["many-default"]), len(made["many-1-thread-level-1"]))

    def test_spanned_set(self):
        base = os.path.join(self.dir, "set")
        shutil.rmtree(base, ignore_errors=True)
        r = run_pair(base, ["make", "-o", "SETUP.EXE", "--span-size", "44K", os.path.join("..", "..", self.source)])
        self.assertEqual(r["lin"][0], 0, r["lin"])
        self.assertEqual(r["win"], r["lin"])
        disks = sorted(os.listdir(os.path.join(base, "lin")))
        self.assertGreater(len(disks), 1)
        self.assertEqual(sorted(os.listdir(os.path.join(base, "win"))), disks)
        for disk in disks:
            self.assertEqual(wb.files_below(os.path.join(base, "win", disk)),
                             wb.files_below(os.path.join(base, "lin", disk)), disk)

    def test_help_and_refusals(self):
        r = run_pair(os.path.join(self.dir, "help"), ["make", "--help"])
        self.assertEqual(r["lin"][0], 0)
        self.assertIn("--allow-ansi-names", r["lin"][1])
        self.assertEqual(r["win"], r["lin"])
        for tool in ("make", "extract"):
            r = run_pair(os.path.join(self.dir, "version"), [tool, "--version"])
            self.assertEqual(r["lin"][0], 0, r["lin"])
            self.assertRegex(r["lin"][1], r"^brivel-%s \d+\.\d+\.\d+\n$" % tool)
            self.assertEqual(r["win"], r["lin"])

        shared = os.path.join(self.dir, "shared")
        wb.write_files(shared, {"text.exe": b"just some text\n" * 10, "bad.zip": b"\0" * 100,
                                "twins/\u00c4rger.txt": b"x", "twins/\u00e4rger.txt": b"y"})
        os.makedirs(os.path.join(shared, "nothing inside"))
        with zipfile.ZipFile(os.path.join(shared, "evil.zip"), "w") as z:
            for name in ("../up.txt", "c:/drive.txt", "aux.txt", "Twin.txt", "twin.txt"):
                z.writestr(name, b"x")
        loop = os.path.join(shared, "loop")
        os.makedirs(os.path.join(loop, "inner"))
        os.symlink("..", os.path.join(loop, "inner", "back"))
        os.makedirs(os.path.join(self.dir, "refused", "lin", "a folder"), exist_ok=True)
        os.makedirs(os.path.join(self.dir, "refused", "win", "a folder"), exist_ok=True)
        s = os.path.join("..", "..", "shared")
        src = os.path.join("..", "..", self.source)
        stub = ["--stub", os.path.join("..", "..", "stub.exe")]
        cases = [
            ([], "no output given"),
            (["-o", "x.exe"], "no SOURCE given"),
            (["-o", "x.exe", src, src], "more than one SOURCE"),
            (["-o", "x.exe", "--bogus", src], "unknown option --bogus"),
            (["-o", "x.exe", src, "--stub"], "needs a value"),
            (["-o", "x.exe", "--title", "T" * 65, src], "at most 64"),
            (["-o", "x.exe", "--message", "m" * 513, "--info", "i" * 511, "--folder", "f" * 260, src],
             "options block"),
            (["-o", "x.exe", "--span-size", "12", src], "span"),
            (["-o", "x.exe", "--level", "13", src], "--level takes a whole number from 0"),
            (["-o", "x.exe", "--level", "9"] + stub + [os.path.join("..", "..", "source.zip")],
             "--level is for a folder"),
            (["-o", "x.exe", os.path.join(s, "nowhere")], "No such file or directory"),
            (["-o", "x.exe", "--stub", os.path.join(s, "nostub.exe"), src], "No such file or directory"),
            (["-o", "x.exe", "--stub", os.path.join(s, "text.exe"), src], "not a Windows executable"),
            (["-o", "x.exe"] + stub + [os.path.join(s, "bad.zip")], "no end of central directory record"),
            (["-o", "x.exe"] + stub + [os.path.join(s, "evil.zip")], "aux.txt"),
            # Twins by the case of letters beyond ASCII, as NTFS compares names.
            (["-o", "x.exe"] + stub + [os.path.join(s, "twins")], "differs only in letter case"),
            (["-o", "x.exe"] + stub + [os.path.join(s, "nothing inside")], "nothing to pack"),
            (["-o", "x.exe"] + stub + [os.path.join(s, "loop")], "symbolic link loop"),
            (["-o", os.path.join("no", "such", "x.exe")] + stub + [src], "No such file or directory"),
            (["-o", "a folder"] + stub + [src], "Is a directory"),
        ]
        for args, message in cases:
            with self.subTest(args=" ".join(args)[:80]):
                base = os.path.join(self.dir, "refused")
                r = run_pair(base, ["make"] + args)
                self.assertEqual(r["lin"][0], 2, r["lin"])
                self.assertIn(message, r["lin"][2])
                self.assertEqual(r["win"], r["lin"])
                for side in ("lin", "win"):
                    self.assertEqual(sorted(os.listdir(os.path.join(base, side))), ["a folder"],
                                     f"{side}: nothing written")


class Extractor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("tools-extract")
        src = os.path.join(cls.dir, "src")
        make_source(src)
        secret = os.path.join(cls.dir, "secret.zip")
        subprocess.run(["zip", "-q", "-r", "-X", "-P", "pass word", secret, ".", "-x", "Über/*"], cwd=src, check=True,
                       env=dict(os.environ, TZ=wb.TZ_NAME))
        for name, stub, options in [("plain.exe", STUB32, [src]), ("secret.exe", STUB32, [secret]),
                                    ("titled.exe", STUB64, ["--title", "Setup", "--info", "About it", src])]:
            r = subprocess.run([wb.MAKE, "--stub", stub, "-o", os.path.join(cls.dir, name)] + options,
                               capture_output=True, text=True, env=dict(os.environ, TZ=wb.TZ_NAME))
            if r.returncode != 0:
                raise AssertionError(r.stderr)
        plain = os.path.join(cls.dir, "plain.exe")
        with zipfile.ZipFile(plain) as z:
            entry = z.getinfo("docs/numbers.csv")
        data = bytearray(read(plain))
        # A byte inside the entry's compressed data: its CRC or its inflate fails.
        data[entry.header_offset + 30 + len(entry.filename) + 100] ^= 0xFF
        with open(os.path.join(cls.dir, "damaged.exe"), "wb") as f:
            f.write(data)

    def test_list_and_test_agree(self):
        f = os.path.join("..", "..")
        cases = [
            (["-l", os.path.join(f, "plain.exe")], 0),
            (["-l", os.path.join(f, "titled.exe")], 0),
            (["-l", os.path.join(f, "secret.exe")], 0),
            (["-t", os.path.join(f, "plain.exe")], 0),
            (["-t", os.path.join(f, "titled.exe")], 0),
            (["-t", "-p", "pass word", os.path.join(f, "secret.exe")], 0),
            (["-t", "-p", "wrong", os.path.join(f, "secret.exe")], 2),
            (["-t", os.path.join(f, "damaged.exe")], 2),
            (["-l", os.path.join(f, "missing.exe")], 2),
        ]
        for args, code in cases:
            with self.subTest(args=" ".join(args)):
                r = run_pair(os.path.join(self.dir, "runs"), ["extract"] + args)
                self.assertEqual(r["lin"][0], code, r["lin"])
                self.assertEqual(r["win"], r["lin"])

    def test_unpacked_trees_agree(self):
        f = os.path.join("..", "..")
        cases = [
            ("plain", ["-d", "out", os.path.join(f, "plain.exe")], b""),
            ("secret", ["-d", "out", os.path.join(f, "secret.exe")], b"pass word\n"),
            ("damaged", ["-d", "out", os.path.join(f, "damaged.exe")], b""),
        ]
        for case, args, answers in cases:
            with self.subTest(case=case):
                base = os.path.join(self.dir, "unpack-" + case)
                shutil.rmtree(base, ignore_errors=True)
                r = run_pair(base, ["extract"] + args, stdin=answers)
                self.assertEqual(r["win"], r["lin"])
                trees = {side: tree_with_times(os.path.join(base, side, "out")) for side in ("lin", "win")}
                self.assertEqual(trees["win"], trees["lin"])
                if case != "damaged":
                    self.assertEqual(r["lin"][0], 0, r["lin"])
                    self.assertIn("docs/numbers.csv".replace("/", os.sep), trees["lin"])


if __name__ == "__main__":
    unittest.main()
