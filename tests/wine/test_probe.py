"""brivel-probe, the program the installer tests pack for a self-extractor to start, under
Wine: what it records about how it was started (its folder, its arguments as the program
splits them, the files it finds) and the exit code it is told to end with, and what its
"inspect" reads from a built self-extractor through the system's own calls.

A test starts the probe with BRIVEL_PROBE_RECORD naming a file (one JSON line per run is
appended), BRIVEL_PROBE_EXIT for its exit code, BRIVEL_PROBE_LINK and BRIVEL_PROBE_HOLD
for the junction and the file kept in use; the fields are described in probe/probe.cpp.
"""
import json
import os
import struct
import subprocess
import unittest
import zlib

import winebench as wb

PROBE = os.path.join(os.path.dirname(wb.DRIVER), "brivel-probe.exe")
ROOT = os.path.dirname(os.path.dirname(wb.HERE))
STUB_ICON = os.path.join(ROOT, "src", "stub", "win32", "brivel.ico")
STUB_MANIFEST = os.path.join(ROOT, "src", "stub", "win32", "brivel.manifest")


def setUpModule():
    wb.start()


def read_records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def inspect(path):
    """Runs "brivel-probe.exe inspect PATH" (a Unix path); returns (exit code, JSON)."""
    wb.require(PROBE)
    out_path = os.path.join(wb.WORK, "inspect.out")
    # A file, not a pipe: Wine's helper processes would hold a pipe open.
    with open(out_path, "wb") as out:
        code = subprocess.run([wb.WINE, PROBE, "inspect", wb.winpath(path)], env=wb.start(),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                              timeout=120 * wb.SLOW).returncode
    with open(out_path, encoding="utf-8") as f:
        return code, json.loads(f.read())


def icon_file_images(path):
    """The images of an .ico file as the probe reports a group's: the directory's numbers,
    and the size and CRC-32 of each image's bytes."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, "not an icon file"
    images = []
    for i in range(count):
        w, h, colors, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append({"width": w or 256, "height": h or 256, "colors": colors, "planes": planes,
                       "bit_count": bits, "bytes": size, "image_bytes": size,
                       "crc32": zlib.crc32(data[offset:offset + size]), "decoded": [w or 256, h or 256]})
    return images


class ProbeTest(unittest.TestCase):
    def test_record_of_each_run(self):
        wb.require(PROBE)
        folder = wb.workdir("probe-record")
        cwd = os.path.join(folder, "unzip folder")
        wb.write_files(cwd, {"a b.txt": b"1", "sub/ü.txt": b"2", "sub/deeper/c.txt": b"3"})
        os.makedirs(os.path.join(cwd, "empty"))
        record = os.path.join(folder, "record.jsonl")
        args = ["two words", 'say "hi"', "trailing\\", "é"]
        # (BRIVEL_PROBE_EXIT, exit code), one run each, all appending to the one record
        cases = [("3010", 3010), (None, 0), ("4294967295", 4294967295)]
        for runs, (value, code) in enumerate(cases, 1):
            with self.subTest(exit=value):
                run = wb.run(PROBE, *args, cwd=cwd,
                             env={"BRIVEL_PROBE_RECORD": wb.winpath(record), "BRIVEL_PROBE_EXIT": value})
                self.assertEqual(run.exit_code, code, run.summary())
                records = read_records(record)
                self.assertEqual(len(records), runs)
                r = records[-1]
                self.assertEqual(r["exit"], code)
                self.assertEqual(r["errors"], [])
                self.assertEqual(r["cmdline"], run.records[0]["cmdline"])
                self.assertEqual(r["args"], [wb.winpath(PROBE)] + args)
                self.assertEqual(r["module"], wb.winpath(PROBE))
                self.assertEqual((r["cwd"], r["unix_cwd"]), (wb.winpath(cwd), os.path.realpath(cwd)))
                self.assertEqual(r["files"], ["a b.txt", "empty/", "sub/", "sub/deeper/",
                                              "sub/deeper/c.txt", "sub/ü.txt"])
                self.assertEqual((r["link"], r["hold"]), (None, None))

    def test_inspect_reads_the_stubs_icon_and_manifest(self):
        wb.require(wb.STUB)
        code, found = inspect(wb.STUB)
        self.assertEqual(code, 0, found)
        self.assertEqual((found["icons"]["count"], found["icons"]["groups"]), (1, 1))
        images = [{k: v for k, v in image.items() if k != "id"}
                  for image in found["icons"]["first_group"]["images"]]
        self.assertEqual(images, icon_file_images(STUB_ICON))
        with open(STUB_MANIFEST, encoding="utf-8") as f:
            self.assertEqual(found["manifest"], {"text": f.read(), "level": "asInvoker"})
        self.assertIsNone(found["version"])
        # A path that names no program gives an error, never a report of empty parts.
        code, found = inspect(os.path.join(wb.WORK, "no such program.exe"))
        self.assertEqual(code, 2)
        self.assertIn("error", found)


if __name__ == "__main__":
    unittest.main()
