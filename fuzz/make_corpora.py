#!/usr/bin/env python3
"""Writes seed corpora for the fuzz targets from the end-to-end cases.

    fuzz/make_corpora.py OUT_DIR [QZ_BINARY]

OUT_DIR gets one directory per target.  With QZ_BINARY, real frozen files
are made by running it with -F on each case's input; without, the frozen
files written out in the cases serve alone.  The seeds are derived data and
are not kept in the repository.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = os.path.join(ROOT, "tests", "e2e", "cases")


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            simple = {"n": 10, "t": 9, "r": 13, "\\": 92, "0": 0}
            if n in simple:
                out.append(simple[n])
                i += 2
                continue
            if n == "x" and i + 3 < len(text):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
        out += c.encode("latin-1", "replace")
        i += 1
    return bytes(out)


def read_cases():
    """Yields (name, {section: bytes}) for every case, as the runner reads them."""
    for file_name in sorted(os.listdir(CASES)):
        if not file_name.endswith(".case"):
            continue
        with open(os.path.join(CASES, file_name), encoding="latin-1") as f:
            lines = f.read().split("\n")
        case, section, options, body = None, None, [], []

        def close_section():
            if case is not None and section is not None:
                text = "".join(line + "\n" for line in body)
                if "nonl" in options and text.endswith("\n"):
                    text = text[:-1]
                data = unescape(text) if "esc" in options else text.encode("latin-1")
                case[1][section] = data

        for line in lines:
            if line.startswith("=== "):
                close_section()
                if case is not None:
                    yield case
                case, section, body = (line[4:], {}), None, []
            elif line.startswith("--- ") and case is not None:
                close_section()
                words = line[4:].split()
                section, options, body = " ".join(w for w in words if w not in ("esc", "nonl")), words, []
            elif section is not None:
                body.append(line)
        close_section()
        if case is not None:
            yield case


def write_seed(directory, data):
    os.makedirs(directory, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def calls(text, name):
    """Argument lists of the calls name(...) in text, split at top-level commas."""
    for m in re.finditer(re.escape(name) + r"\(", text):
        depth, quote, args, current = 1, 0, [], ""
        for c in text[m.end():]:
            if c == "`":
                quote += 1
            elif c == "'" and quote:
                quote -= 1
            elif not quote and c == "(":
                depth += 1
            elif not quote and c == ")":
                depth -= 1
                if depth == 0:
                    break
            elif not quote and c == "," and depth == 1:
                args.append(current)
                current = ""
                continue
            current += c
        else:
            continue
        args.append(current)
        yield [strip_quotes(a.lstrip(" \n\t")) for a in args]


def strip_quotes(arg):
    if arg.startswith("`") and arg.endswith("'"):
        return arg[1:-1]
    return arg


# Option bytes of fuzz_qz: plain, tracing, sync lines, word syntax, traditional,
# prefixed builtins, freezing.
QZ_OPTION_BYTES = [(0, 1), (1, 0), (2, 1), (4, 0), (8, 2), (16, 1), (128, 1)]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    qz = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    texts = []
    for name, sections in read_cases():
        inputs = [sections.get("stdin", b"")]
        inputs += [v for k, v in sections.items() if k.startswith("file ") and not k.endswith(".qzf")]
        args = sections.get("args", b"").decode("latin-1").split("\n")
        args = [a for a in args if a]
        words = [a.encode("latin-1") for a in args]
        write_seed(os.path.join(out, "options"), b"\0" + b"\0".join([b"qz"] + words))
        write_seed(os.path.join(out, "cmdline"), b"\0".join(words + [b"in.qz"]))
        for data in inputs:
            if not data:
                continue
            texts.append(data)
            for a, b in QZ_OPTION_BYTES:
                write_seed(os.path.join(out, "qz"), bytes([a, b]) + data)
        for key, value in sections.items():
            if key.endswith(".qzf"):
                write_seed(os.path.join(out, "frozen"), value)
    for text in texts:
        source = text.decode("latin-1")
        for args in calls(source, "eval"):
            write_seed(os.path.join(out, "eval"), "\0".join(args).encode("latin-1"))
        for args in calls(source, "format"):
            write_seed(os.path.join(out, "format"), "\0".join(args).encode("latin-1"))
        for builtin in ("regexp", "patsubst"):
            for args in calls(source, builtin):
                if len(args) >= 2:
                    fields = [args[1], args[0]] + args[2:3]
                    for flags in (0, 3):
                        write_seed(os.path.join(out, "regex"), bytes([flags]) + "\0".join(fields).encode("latin-1"))
    if qz:
        with tempfile.TemporaryDirectory() as work:
            for text in texts:
                # The cases' commands are harmless, but the binary is the real one.
                if b"syscmd" in text:
                    continue
                frozen = os.path.join(work, "f.qzf")
                try:
                    subprocess.run([qz, "-F", frozen, "-"], input=text, cwd=work, timeout=5,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    continue
                if os.path.exists(frozen):
                    with open(frozen, "rb") as f:
                        write_seed(os.path.join(out, "frozen"), f.read())
                    os.remove(frozen)
    for target in sorted(os.listdir(out)):
        print(f"{target}: {len(os.listdir(os.path.join(out, target)))} seeds")


if __name__ == "__main__":
    main()
