#!/usr/bin/env python3
"""Writes case_fold_table.inc: the letter-case key of every character of the Basic
Multilingual Plane, as ranges for brivel-make's case-twin check.

A character's key is its simple lowercase of its simple uppercase (each taken only where
Python's mapping gives one character): names whose characters have the same keys are one
name to Windows, which compares names by their uppercase, and to the simple case folding
of Unicode. Run with the Python whose Unicode data the table should follow:
    python3 tools/make/case_fold_table.py > tools/make/case_fold_table.inc
"""
import sys
import unicodedata


def single(text, c):
    return text if len(text) == 1 and ord(text) < 0x10000 else c


def key(c):
    return single(single(c.upper(), c).lower(), single(c.upper(), c))


deltas = {}
for n in range(0x10000):
    if 0xD800 <= n < 0xE000:
        continue
    k = ord(key(chr(n)))
    if k != n:
        deltas[n] = k - n

# Ranges of (first, last, step, delta): every step-th character from first to last moves
# by delta. Step 2 covers the alternating capitals and small letters of Latin and Cyrillic.
ranges = []
points = sorted(deltas)
i = 0
while i < len(points):
    first = points[i]
    best = (1, first, 1)  # characters covered, last, step
    for step in (1, 2):
        last = first
        while last + step in deltas and deltas[last + step] == deltas[first]:
            last += step
        best = max(best, ((last - first) // step + 1, last, step))
    _, last, step = best
    ranges.append((first, last, step, deltas[first]))
    covered = set(range(first, last + 1, step))
    while i < len(points) and points[i] in covered:
        i += 1

out = sys.stdout
out.write('// Made by case_fold_table.py from Unicode %s; do not edit.\n' % unicodedata.unidata_version)
out.write('// first, last, step, delta\n')
for first, last, step, delta in ranges:
    out.write('{0x%04X, 0x%04X, %d, %d},\n' % (first, last, step, delta))
