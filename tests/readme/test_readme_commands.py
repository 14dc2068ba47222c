#!/usr/bin/env python3
"""The README's examples run as written. Every ```sh block after the line <!-- checked -->
runs in a fresh folder laid out like this checkout (a copy of examples/, and build/ as the
build in BRIVEL_BUILD) with the built programs on PATH, one command after another in one
shell, and each command must succeed; a failure names the block and the command. A block
whose commands start with "$ " is a transcript: there each command's output (standard
output and error together) must be exactly the lines shown under it, and a command may end
non-zero only where it shows its own error message ("brivel-make: ...").

<!-- checked: given dist/ dist.zip -->: the block also gets the files named, made by
GIVEN below, for examples that stand for a person's own files (a program folder, a
damaged archive). A block that sets PATH itself gets no help with it.

Every other ```sh block must be listed in UNMARKED with the reason it is not run here, so
that a new example is either checked or left out on purpose. The two set-up commands
(./scripts/demo.sh and ./scripts/test.sh in "Set-up: the two commands") are indented
blocks, kept as CI runs them, and are not looked at.

The options table under "Making a self-extractor" lists exactly the options of
`brivel-make --help`."""
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(ROOT, "README.md")
BUILD = os.path.abspath(os.environ.get("BRIVEL_BUILD") or os.path.join(ROOT, "build"))
MAKE = os.path.join(BUILD, "tools", "make", "brivel-make")
CHECKED = re.compile(r"<!-- checked(?::\s*given\s+(?P<given>[^>]*?))?\s*-->")

# The ```sh blocks not run here, by their first line, and why.
UNMARKED = {
    "./scripts/demo.sh": "installs Debian packages, builds the tree and runs Wine",
    "cmake -S . -B build && cmake --build build -j\"$(nproc)\"":
        "a whole build of the tree, minutes long; every test here runs on the build it makes",
    "./scripts/package.sh            # ./scripts/package.sh BUILD for another build tree":
        "installs the package with apt (tests/package checks the package and what it installs)",
    "cmake --install build --prefix ~/.local":
        "installs into the home folder (tests/package checks the installed layout)",
    "brivel-make -o setup.exe --sign-ready dist/":
        "signing needs the publisher's certificate and key and a time-stamp server on the network",
    "./bench/bench.sh            # ./bench/bench.sh --no32: the 64-bit Windows build alone":
        "the benchmark: minutes of runs, under Wine too",
}


# ---- the files that examples take as the reader's own -------------------------------------

def given_dist(tmp):
    """A program folder a little over two disks of 1440K: a program, its data (noise, so
    that it is stored and the disks fill predictably) and a readme."""
    folder = os.path.join(tmp, "dist")
    os.makedirs(os.path.join(folder, "data"))
    files = {"example.exe": random.Random(1).randbytes(1_200_000),
             "data/tables.bin": random.Random(2).randbytes(2_000_000),
             "readme.txt": b"Example 1.0\r\n"}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def given_dist_zip(tmp):
    """An archive whose docs/manual.txt was damaged after it was written: one byte of its
    stored data changed, its CRC left as it was."""
    path = os.path.join(tmp, "dist.zip")
    text = b"".join(b"Chapter %d: nothing here yet.\n" % n for n in range(1, 9))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo("docs/manual.txt", (2025, 6, 2, 9, 30, 0)), text)
    with open(path, "r+b") as f:
        data = f.read()
        at = data.index(b"Chapter 5")
        f.seek(at + 8)
        f.write(b"6")


def given_odd_zip(tmp):
    """An archive whose central record names its one entry "../x.txt" while the local
    header says "good.txt" (names of one length, so only the name's bytes change)."""
    path = os.path.join(tmp, "odd.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo("good.txt", (2025, 6, 2, 9, 30, 0)), b"good\n")
    with open(path, "r+b") as f:
        data = f.read()
        central = data.index(b"PK\x01\x02")
        f.seek(data.index(b"good.txt", central))
        f.write(b"../x.txt")


def given_app_ico(tmp):
    """A publisher's icon: 16x16 and 32x32 images of 32 bits, one colour each."""
    images = []
    for size in (16, 32):
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
        images.append(header + struct.pack("<I", 0xFF2060A0) * (size * size) + bytes((size + 31) // 32 * 4 * size))
    offset, directory = 6 + 16 * len(images), struct.pack("<HHH", 0, 1, len(images))
    for size, data in zip((16, 32), images):
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(os.path.join(tmp, "app.ico"), "wb") as f:
        f.write(directory + b"".join(images))


GIVEN = {"dist/": given_dist, "dist.zip": given_dist_zip, "odd.zip": given_odd_zip, "app.ico": given_app_ico}


# ---- the README's blocks ------------------------------------------------------------------

def sh_blocks():
    """[(line number, checked, given, lines)] of every ```sh block in the README."""
    with open(README) as f:
        lines = f.read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        if lines[i].strip() == "```sh":
            start = i + 1
            end = lines.index("```", start)
            mark = CHECKED.fullmatch(lines[i - 1].strip()) if i else None
            given = (mark.group("given") or "").split() if mark else []
            blocks.append((i + 1, bool(mark), given, lines[start:end]))
            i = end
        i += 1
    return blocks


def commands_of(lines):
    """[(command, shown output lines or None)]: a transcript's commands with what it shows
    under each, or a script's commands (a line ending in "\\" goes on in the next)."""
    transcript = lines[0].startswith("$ ")
    commands = []
    for line in lines:
        if commands and commands[-1][0].endswith("\\"):
            commands[-1][0] += "\n" + line
        elif transcript and not line.startswith("$ "):
            commands[-1][1].append(line)
        elif line.strip():
            commands.append([line[2:] if transcript else line, [] if transcript else None])
    return [(c, out) for c, out in commands]


END = "\x01brivel-readme-end"


def run_block(lines, given):
    """Runs the block's commands in one shell in a fresh folder: [(command, shown, status,
    output)] of the commands that ran (a script stops at its first failure)."""
    commands = commands_of(lines)
    with tempfile.TemporaryDirectory(prefix="brivel-readme-") as tmp:
        shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(tmp, "examples"))
        os.symlink(BUILD, os.path.join(tmp, "build"))
        for name in given:
            GIVEN[name](tmp)
        path = os.environ.get("PATH", "/usr/bin:/bin")
        if not any(re.match(r"\s*export PATH=", c) for c, _ in commands):
            path = os.pathsep.join([os.path.join(BUILD, "tools", "make"), BUILD, path])
        env = dict(os.environ, PATH=path, HOME=tmp, TZ="UTC", LC_ALL="C")
        script = []
        for n, (command, shown) in enumerate(commands):
            script.append(command)
            # The status is kept for the next command, as a person's "echo $?" sees it.
            script.append(f"s=$?; printf '\\n{END} {n} %d\\n' $s; "
                          + ("(exit $s)" if shown is not None else "[ $s -eq 0 ] || exit 0"))
        r = subprocess.run(["bash", "-c", "\n".join(script)], cwd=tmp, env=env, text=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        pieces = re.split(rf"\n{END} (\d+) (\d+)\n", r.stdout)
        ran = []
        for k in range(1, len(pieces), 3):
            command, shown = commands[int(pieces[k])]
            ran.append((command, shown, int(pieces[k + 1]), pieces[k - 1]))
        if len(ran) < len(commands) and (not ran or ran[-1][2] == 0 or ran[-1][1] is not None):
            # The shell itself ended inside a command (a syntax error, an "exit").
            ran.append((commands[len(ran)][0], None, -1, pieces[-1]))
        return ran


class ReadmeCommands(unittest.TestCase):
    maxDiff = None

    def test_checked_blocks_run_as_written(self):
        for program in (MAKE, os.path.join(BUILD, "brivel-extract")):
            self.assertTrue(os.path.isfile(program), f"missing {program}: build first")
        checked = [b for b in sh_blocks() if b[1]]
        self.assertTrue(checked, "README.md has no <!-- checked --> blocks")
        for number, _, given, lines in checked:
            block = f"README.md line {number} ({lines[0]!r})"
            with self.subTest(block=block):
                for name in given:
                    self.assertIn(name, GIVEN, f"{block}: no file {name!r} to give it")
                ran = run_block(lines, given)
                for command, shown, status, output in ran:
                    where = f"{block}, command {command!r}"
                    if shown is None:
                        self.assertEqual(status, 0, f"{where} ended with {status}:\n{output}")
                        continue
                    expected = "\n".join(shown)
                    self.assertEqual(output.rstrip("\n"), expected, f"{where} shows other output")
                    program = command.split()[0]
                    if status != 0:
                        self.assertTrue(expected.startswith(program + ":"),
                                        f"{where} ended with {status}:\n{output}")
                self.assertEqual(len(ran), len(commands_of(lines)), f"{block}: not every command ran")

    def test_every_other_block_is_left_out_on_purpose(self):
        with open(README) as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            if CHECKED.fullmatch(line.strip()):
                self.assertEqual(lines[number].strip(), "```sh",
                                 f"README.md line {number}: a checked mark without a ```sh block")
        for number, checked, _, lines in sh_blocks():
            if not checked:
                self.assertTrue(lines[0] in UNMARKED,
                                f"README.md line {number}: mark the block <!-- checked --> or add "
                                "it to UNMARKED with the reason it cannot run here")

    def test_options_table_lists_every_option(self):
        r = subprocess.run([MAKE, "--help"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        # The options are the lines that start with one, indented by two blanks.
        offered = set()
        for line in r.stdout.split("\n"):
            m = re.match(r"  (-[\w-]+)(?:, (--[\w-]+))?", line)
            if m:
                offered.update(filter(None, m.groups()))
        self.assertIn("--output", offered, "brivel-make --help lists no options")
        with open(README) as f:
            text = f.read()
        table = text[text.index("| Option | Meaning |"):]
        table = table[:table.index("\n\n")]
        listed = set()
        for row in table.split("\n")[2:]:
            listed.update(re.findall(r"`(--?[a-z][a-z0-9-]*)", row.split("|")[1]))
        self.assertEqual(listed, offered, "README.md's options table against brivel-make --help")


if __name__ == "__main__":
    unittest.main()
