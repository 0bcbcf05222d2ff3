#!/usr/bin/env python3
"""Diversion workload: chunks of plain text between divert(N) calls.

    diversions.py OUTDIR MIB

Writes OUTDIR/diversions.qz (about MIB mebibytes of text spread over
diversions 0 to 9) and OUTDIR/diversions.expect with the size and SHA-256
of the output it must produce: the text sent to diversion 0 as it comes,
then diversions 1 to 9 in ascending order.  The expected output is built
from the text itself, kept per diversion, never by running qz.  The seed is
fixed, so the same bytes come out every time.

The text is upper-case words, digits, blanks and newlines only: no quote,
comment, parenthesis, comma or lower-case word, so nothing in it expands.
"""
import hashlib
import os
import random
import sys


def make_lines(rng, count):
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    lines = []
    for _ in range(count):
        words = []
        for _ in range(rng.randint(1, 12)):
            n = rng.randint(1, 14)
            words.append("".join(rng.choice(letters) for _ in range(n)) + str(rng.randint(0, 999)))
        lines.append((" ".join(words) + "\n").encode())
    return lines


def main():
    outdir, mib = sys.argv[1], float(sys.argv[2])
    target = int(mib * 1024 * 1024)
    rng = random.Random(20240607)
    lines = make_lines(rng, 4096)
    os.makedirs(outdir, exist_ok=True)
    parts = [open(os.path.join(outdir, "part%d.tmp" % n), "wb") for n in range(10)]
    written = 0
    with open(os.path.join(outdir, "diversions.qz"), "wb") as src:
        while written < target:
            # Mostly holding diversions; now and then straight to stdout.
            n = 0 if rng.random() < 0.05 else rng.randint(1, 9)
            chunk = b"".join(rng.choices(lines, k=rng.randint(1, 600)))
            src.write(b"divert(%d)dnl\n" % n)
            src.write(chunk)
            parts[n].write(chunk)
            written += len(chunk)
    digest = hashlib.sha256()
    size = 0
    for n, f in enumerate(parts):
        f.close()
        path = os.path.join(outdir, "part%d.tmp" % n)
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                digest.update(block)
                size += len(block)
        os.unlink(path)
    with open(os.path.join(outdir, "diversions.expect"), "w") as f:
        f.write("%d %s\n" % (size, digest.hexdigest()))


if __name__ == "__main__":
    main()
