#!/usr/bin/env python3
"""Randomised comparison of two qz binaries on long plain text.

Generates texts of short words (one- to four-byte names, names that end in
digits, runs of word bytes that open with digits, words that only end like
a name, quoted strings, comments and NUL bytes among them) with a random
subset of the names defined, read from standard input and from the
expansion of a macro, and runs both binaries on each.  Meant
for a build with the plain-text fast paths against one without them
(-DQZ_NO_FAST_PATHS=ON), or a binary against the one before a change to the
block scan: standard output, standard error and the exit status must agree.

    bench/compare_plain_text.py A B [COUNT [SEED]]

Exits 1 after printing the first differing input.
"""
import random
import subprocess
import sys

NAMES = ["a", "b", "ab", "k12", "xyz", "_", "q9", "zz_1"]
TOKENS = ["a", "ab", "abc", "k12", "k123", "9a", "12ab", "1", "22", "x", "xy", "xyz", "wxyz",
          "_", "__", "q9", "zz_1", "b", "ba", " ", " ", "\n", ".", "-", "7",
          # Bytes the tokenizer must see, at any offset in a block.
          "`q'", "`ab'", "#c\n", "\0"]


def main():
    a, b = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    rnd = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    for _ in range(count):
        defined = [n for n in NAMES if rnd.random() < 0.5]
        # Bodies never hold a name, so nothing recurses.
        head = "".join("define(`%s',`[%s]')" % (n, n.upper().replace("_", "U")) for n in defined)
        body = "".join(rnd.choice(TOKENS) for _ in range(rnd.randint(20, 200)))
        if rnd.random() < 0.3:
            text = head + "dnl\ndefine(`T',`" + body + "')T\n" + body
        else:
            text = head + "dnl\n" + body
        runs = [subprocess.run([p], input=text.encode(), capture_output=True, timeout=60)
                for p in (a, b)]
        if (runs[0].stdout, runs[0].stderr, runs[0].returncode) != \
           (runs[1].stdout, runs[1].stderr, runs[1].returncode):
            print("difference on input:\n" + repr(text))
            return 1
    print("%d texts, outputs identical" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
