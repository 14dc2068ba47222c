#!/usr/bin/env python3
"""brivel-make --run and --temp: the program an installer starts, where it is stored in the
options block, what the builder refuses, and what brivel-extract reads back; --version of
both tools.

Needs BRIVEL_MAKE and BRIVEL_STUB; brivel-extract is found beside the build's tools
(BRIVEL_EXTRACT, else the build folder above brivel-make's).
"""
import os
import subprocess
import unittest

import test_make as tm

SFXX_UTF8_TEXTS, SFXX_RUN, SFXX_TEMP, SFXX_WAIT_TREE = 0x1, 0x2, 0x4, 0x20
EXTRACT = os.environ.get("BRIVEL_EXTRACT") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(tm.MAKE or ".")))), "brivel-extract")


class Run(tm.MakeCase):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        tm.make_tree(self.src)
        os.makedirs(self.path("src", "bin"))
        with open(self.path("src", "bin", "Setup.exe"), "wb") as f:
            f.write(b"MZ not really a program")

    def options_block(self, b):
        h = tm.sfx_header(b)
        return h, b[h["options"]:h["covered"]].split(b"\0")[:-1]

    def test_program_and_arguments_follow_the_texts(self):
        cases = [  # --run text, --temp, stored program, stored arguments
            ('bin/Setup.exe /S "a b"', False, b"bin\\Setup.exe", b'/S "a b"'),
            ('"bin\\Setup.exe"', True, b"bin\\Setup.exe", b""),
            ("BIN/SETUP.EXE  --quiet", False, b"BIN\\SETUP.EXE", b"--quiet"),  # as Windows compares names
            ('"bin/Setup.exe" Überall', False, b"bin\\Setup.exe", "Überall".encode()),
        ]
        for command, temp, program, arguments in cases:
            with self.subTest(command=command, temp=temp):
                out = self.path("run.exe")
                b = self.make(self.src, "--title", "T", "--run", command, *(["--temp"] if temp else []), output=out)
                h, strings = self.options_block(b)
                self.assertEqual(strings, [b"", b"", b"", b"T", b"", program, arguments])
                self.assertEqual(h["extensions"], SFXX_RUN | (SFXX_TEMP | SFXX_WAIT_TREE if temp else 0))
                self.check_contents(out, {"a.txt": b"hello, world\n"})
                # The engine reads the longer options block as the self-extractor does.
                r = tm.run([EXTRACT, "-t", out])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_what_the_self_extractor_waits_for(self):
        # A private folder waits for every process the program started by default; a folder
        # that stays, for the program alone. The listing says which.
        tree, alone = "the program and every process it starts", "the program alone"
        cases = [  # options, bits, listing
            ([], SFXX_RUN, alone),
            (["--temp"], SFXX_RUN | SFXX_TEMP | SFXX_WAIT_TREE, tree),
            (["--temp", "--wait", "program"], SFXX_RUN | SFXX_TEMP, alone),
            (["--wait=tree"], SFXX_RUN | SFXX_WAIT_TREE, tree),
            (["--wait", "program", "--wait", "tree", "--temp"], SFXX_RUN | SFXX_TEMP | SFXX_WAIT_TREE, tree),
        ]
        out = self.path("wait.exe")
        for options, bits, shown in cases:
            with self.subTest(options=options):
                h, strings = self.options_block(self.make(self.src, "--run", "bin/Setup.exe", *options, output=out))
                self.assertEqual(h["extensions"], bits)
                r = tm.run([EXTRACT, "-l", out])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn(("Wait for:        " + shown + "\n").encode(), r.stdout)
        r = tm.run([tm.MAKE, "--help"])
        self.assertRegex(r.stdout, rb"--wait WHAT +with --run: what the self-extractor waits for")

    def test_an_elevated_program_with_a_folder_of_its_own(self):
        for options in (["--temp"], ["--folder", "C:\\Program Files\\Example"], ["--folder", "\\\\server\\share"]):
            with self.subTest(options=options):
                h, strings = self.options_block(self.make(self.src, "--admin", "--run", "bin/Setup.exe", *options))
                self.assertEqual(strings[5], b"bin\\Setup.exe")

    def test_files_without_run_are_as_before(self):
        b = self.make(self.src)
        h, strings = self.options_block(b)
        self.assertEqual((h["extensions"], strings), (0, [b""] * 5))
        self.check_finished(b)

    def test_refusals(self):
        cases = [  # options, message
            (["--temp"], "--temp needs --run"),
            (["--run", "../Setup.exe"], 'has a ".." part'),
            (["--run", "bin\\..\\..\\Setup.exe"], 'has a ".." part'),
            (["--run", "C:\\bin\\Setup.exe"], "no drive, no absolute path"),
            (["--run", "/bin/Setup.exe"], "no drive, no absolute path"),
            (["--run", "\\\\server\\share\\Setup.exe"], "no drive, no absolute path"),
            (["--run", "bin/Other.exe"], '"bin/Other.exe", is not a file of the archive'),
            (["--run", "bin"], "ending in .exe"),
            (["--run", "a.txt"], "ending in .exe"),
            (["--run", "run.cmd"], "ending in .exe"),
            (["--run", '"bin/Setup.exe'], "no closing quote"),
            (["--run", "   "], "--run needs a program"),
            (["--run", "bin/Setup.exe " + "x" * 512], "arguments of at most 511"),
            (["--run", "bin/Setup.exe\tx"], "without control characters"),
            (["--run", "bin/Setup.exe", "--run", "bin/Setup.exe"], "--run is given twice"),
            (["--run", "bin/Setup.exe", "--wait", "all"], '--wait takes program or tree, not "all"'),
            (["--run", "bin/Setup.exe", "--wait="], '--wait takes program or tree, not ""'),
            (["--temp", "--run", "bin/Setup.exe", "--wait", "Tree"], '--wait takes program or tree, not "Tree"'),
            (["--wait", "tree"], "--wait needs --run"),
            # An elevated program only from a private folder or one named by a full path.
            (["--admin", "--run", "bin/Setup.exe"], "--admin with --run needs --temp"),
            (["--admin", "--run", "bin/Setup.exe", "--folder", "."], "--admin with --run needs --temp"),
            (["--admin", "--run", "bin/Setup.exe", "--folder", "Setup"], "--admin with --run needs --temp"),
        ]
        out = self.path("refused.exe")
        for options, message in cases:
            with self.subTest(options=options):
                self.expect_refusal(["--stub", tm.STUB, "-o", out] + options + [self.src], message, out)
        self.expect_refusal(["--stub", tm.STUB, "-o", out, self.src, "--run"], "option --run needs a value", out)
        self.expect_refusal(["--stub", tm.STUB, "-o", out, self.src, "--wait"], "option --wait needs a value", out)

    def test_letters_beyond_ascii_in_the_archives_case(self):
        with open(self.path("src", "bin", "Ünïcode.exe"), "wb") as f:
            f.write(b"MZ not really a program")
        h, strings = self.options_block(self.make(self.src, "--run", "BIN/Ünïcode.EXE"))
        self.assertEqual(strings[5], "BIN\\Ünïcode.EXE".encode())
        out = self.path("refused.exe")
        self.expect_refusal(["--stub", tm.STUB, "-o", out, "--run", "bin/ünïcode.exe", self.src],
                            "is not a file of the archive", out)

    def test_a_program_in_an_archive_source(self):
        archive = self.path("app.zip")
        r = tm.run(["zip", "-qr", archive, "."], cwd=self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        h, strings = self.options_block(self.make(archive, "--run", "bin/setup.EXE"))
        self.assertEqual(strings[5:], [b"bin\\setup.EXE", b""])
        out = self.path("refused.exe")
        self.expect_refusal(["--stub", tm.STUB, "-o", out, "--run", "setup.exe", archive],
                            "is not a file of the archive", out)


class Version(unittest.TestCase):
    def test_both_tools_answer_version(self):
        for tool, name in ((tm.MAKE, "brivel-make"), (EXTRACT, "brivel-extract")):
            with self.subTest(tool=name):
                r = subprocess.run([tool, "--version"], capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                words = r.stdout.split()
                self.assertEqual((len(words), words[0]), (2, name), r.stdout)
                self.assertRegex(words[1], r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()
