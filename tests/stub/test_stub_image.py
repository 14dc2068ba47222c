#!/usr/bin/env python3
"""Checks a built stub as a file: the kind of executable, what it imports, what its
resources hold, its size, and that none of its bytes look like a ZIP record.

BRIVEL_STUB names the stub, BRIVEL_STUB_KIND what it must be: x86 (PE32, i386) or
x64 (PE32+, x86-64)."""
import os
import struct
import sys
import unittest

STUB = os.environ.get('BRIVEL_STUB') or sys.argv.pop(1)
KIND = os.environ.get('BRIVEL_STUB_KIND', 'x86')
# machine, optional header magic, offset of the data directories in the optional header
KINDS = {'x86': (0x14C, 0x10B, 96), 'x64': (0x8664, 0x20B, 112)}
# The stub with the whole engine and its windows: every kilobyte is downloaded by every
# user of a self-extractor, so each stub stays within 44 KiB (45,056 bytes).
SIZE_LIMIT = 44 * 1024


def pe(data):
    at = struct.unpack_from('<I', data, 0x3C)[0]
    machine, count, _, _, _, optional_size, characteristics = struct.unpack_from('<HHIIIHH', data, at + 4)
    optional = at + 24
    sections = []
    for i in range(count):
        base = optional + optional_size + 40 * i
        name, vsize, va, rsize, raw = struct.unpack_from('<8sIIII', data, base)
        sections.append((name.rstrip(b'\0').decode(), va, vsize, raw, rsize))
    return machine, characteristics, optional, sections


def at_rva(sections, rva):
    for _, va, vsize, raw, rsize in sections:
        if va <= rva < va + max(vsize, rsize):
            return raw + rva - va
    raise ValueError('rva %x outside every section' % rva)


def c_string(data, offset):
    return data[offset:data.index(b'\0', offset)].decode()


class StubImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(STUB, 'rb') as f:
            cls.data = f.read()
        cls.machine, cls.characteristics, cls.optional, cls.sections = pe(cls.data)

    def directory(self, index):
        return struct.unpack_from('<II', self.data, self.optional + KINDS[KIND][2] + 8 * index)

    def test_is_a_gui_program_of_its_kind(self):
        machine, magic, _ = KINDS[KIND]
        self.assertEqual(self.data[:2], b'MZ')
        self.assertEqual(self.machine, machine)
        self.assertEqual(struct.unpack_from('<H', self.data, self.optional)[0], magic)
        subsystem = struct.unpack_from('<H', self.data, self.optional + 68)[0]
        self.assertEqual(subsystem, 2)                             # Windows GUI

    def test_small_and_without_relocations(self):
        self.assertLessEqual(len(self.data), SIZE_LIMIT)
        self.assertNotIn('.reloc', [s[0] for s in self.sections])
        self.assertEqual(self.directory(5), (0, 0))                # base relocation table

    def test_headers_take_one_block_where_they_fit(self):
        # Either stub's headers, with room for the section brivel-make adds, fit into the
        # file's first 512 bytes: the zero-filled variables are the tail of .data, not a
        # section of their own, so three sections are listed.
        headers_size = struct.unpack_from('<I', self.data, self.optional + 60)[0]
        table_end = self.optional + struct.unpack_from('<H', self.data, self.optional - 4)[0] \
            + 40 * len(self.sections)
        self.assertEqual(headers_size, 512)
        self.assertEqual([s[0] for s in self.sections], ['.text', '.data', '.rsrc'])
        data = self.sections[1]
        self.assertGreater(data[2], data[4])                      # memory beyond the file's bytes
        self.assertLessEqual(table_end + 40, headers_size)
        self.assertFalse(any(self.data[table_end:headers_size]))
        self.assertEqual(min(raw for _, _, _, raw, size in self.sections if size), headers_size)
        # The checksum is the image's own, as the linker would have written it.
        field = self.optional + 64
        total = 0
        for offset in range(0, len(self.data), 2):
            if not field <= offset < field + 4:
                total += struct.unpack_from('<H', self.data + b'\0', offset)[0]
                total = (total & 0xFFFF) + (total >> 16)
        self.assertEqual(struct.unpack_from('<I', self.data, field)[0], total + len(self.data))

    def test_imports_only_the_four_system_libraries(self):
        rva, size = self.directory(1)
        offset = at_rva(self.sections, rva)
        names = set()
        while True:
            lookup, _, _, name, thunk = struct.unpack_from('<IIIII', self.data, offset)
            if name == 0:
                break
            names.add(c_string(self.data, at_rva(self.sections, name)).lower())
            offset += 20
        self.assertTrue(names)
        self.assertLessEqual(names, {'kernel32.dll', 'user32.dll', 'gdi32.dll', 'advapi32.dll'})

    def resource(self, kind):
        """The bytes of the first resource of a type, down the type/name/language tree."""
        rva, _ = self.directory(2)
        base = at_rva(self.sections, rva)
        offset = None
        named, ids = struct.unpack_from('<HH', self.data, base + 12)
        for i in range(named + ids):
            entry_kind, target = struct.unpack_from('<II', self.data, base + 16 + 8 * i)
            if entry_kind == kind:
                offset = target
        self.assertIsNotNone(offset, 'no resource of type %d' % kind)
        while offset & 0x80000000:
            _, offset = struct.unpack_from('<II', self.data, base + (offset & 0x7FFFFFFF) + 16)
        data_rva, data_size = struct.unpack_from('<II', self.data, base + offset)
        start = at_rva(self.sections, data_rva)
        return self.data[start:start + data_size]

    def test_manifest_runs_as_invoker_with_classic_controls(self):
        import xml.etree.ElementTree as ET
        root = ET.fromstring(self.resource(24))                   # RT_MANIFEST
        v1, v3 = '{urn:schemas-microsoft-com:asm.v1}', '{urn:schemas-microsoft-com:asm.v3}'
        levels = [e.get('level') for e in root.iter(v3 + 'requestedExecutionLevel')]
        self.assertEqual(levels, ['asInvoker'])
        compat = '{urn:schemas-microsoft-com:compatibility.v1}'
        supported = {e.get('Id') for e in root.iter(compat + 'supportedOS')}
        self.assertIn('{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}', supported)  # Windows 10 and 11
        self.assertIn('{35138b9a-5d96-4fbd-8e2d-a2440225f93a}', supported)  # Windows 7
        # No common controls 6 (the dialog keeps its classic look) and no DPI awareness.
        self.assertEqual(list(root.iter(v1 + 'dependency')), [])
        text = self.resource(24).decode()
        self.assertNotIn('Common-Controls', text)
        self.assertNotIn('dpiAware', text)

    def test_resources_are_only_icons_and_the_manifest(self):
        rva, size = self.directory(2)
        base = at_rva(self.sections, rva)
        named, ids = struct.unpack_from('<HH', self.data, base + 12)
        types = [struct.unpack_from('<I', self.data, base + 16 + 8 * i)[0] for i in range(named + ids)]
        self.assertEqual(sorted(types), [3, 14, 24])               # RT_ICON, RT_GROUP_ICON, RT_MANIFEST
        # The icon group lists a 16x16 and a 32x32 image.
        offset = None
        for i in range(named + ids):
            kind, target = struct.unpack_from('<II', self.data, base + 16 + 8 * i)
            if kind == 14:
                offset = target
        while offset & 0x80000000:                                 # down to the data entry
            _, offset = struct.unpack_from('<II', self.data, base + (offset & 0x7FFFFFFF) + 16)
        data_rva, data_size = struct.unpack_from('<II', self.data, base + offset)
        group = at_rva(self.sections, data_rva)
        count = struct.unpack_from('<H', self.data, group + 4)[0]
        sizes = sorted(self.data[group + 6 + 14 * i] for i in range(count))
        self.assertEqual(sizes, [16, 32])

    def test_no_zip_signature_and_one_header_marker(self):
        for signature in (b'PK\3\4', b'PK\1\2', b'PK\5\6', b'PK00', b'PK\7\x08'):
            self.assertNotIn(signature, self.data)
        self.assertEqual(self.data.count(b'KVT\1sfx\2'), 1)


if __name__ == '__main__':
    unittest.main()
