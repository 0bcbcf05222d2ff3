#!/usr/bin/env python3
"""Runs two qz binaries on random programs that define, stack, remove, copy,
list, trace and call many names, and fails on the first difference in
standard output, standard error, exit status or frozen file.

    bench/compare_definitions.py OLD_QZ NEW_QZ [RUNS [SEED]]

Each program runs with several bucket counts (-H), with -F to freeze the
state it ends in, and is then reloaded from that frozen file with -R, so the
order of dumpdef, of traceon without arguments and of the frozen file's
records is compared as well as the expansions.
"""
import os
import random
import subprocess
import sys
import tempfile


def names(rng):
    pool = ["n%d" % i for i in range(rng.choice([5, 40, 300]))]
    pool += ["a", "ab", "abc", "b", "\xe9t\xe9", "x y", "define_", "len"]
    return pool


def op(rng, pool):
    n = rng.choice(pool)
    m = rng.choice(pool)
    body = rng.choice(["", "B%d" % rng.randrange(1000), "<$1|$#>", "[$@]", "`q'$2",
                       "m" * rng.randrange(0, 300)])
    r = rng.randrange(100)
    if r < 22:
        return "define(`%s', `%s')" % (n, body)
    if r < 36:
        return "pushdef(`%s', `%s')" % (n, body)
    if r < 46:
        return "popdef(`%s'%s)" % (n, ", `%s'" % m if rng.random() < 0.3 else "")
    if r < 52:
        return "undefine(`%s')" % n
    if r < 57:
        return "define(`%s', defn(`%s'))" % (n, m)
    if r < 60:
        return "define(`%s', defn(`%s'))" % (n, rng.choice(["define", "len", "dnl", "pushdef"]))
    if r < 63:
        return "defn(`%s', `%s')" % (n, m)
    if r < 66:
        return "dumpdef(`%s', `%s')" % (n, m)
    if r < 68:
        return "dumpdef"
    if r < 73:
        return "indir(`%s', `x', `y')" % n
    if r < 76:
        return "builtin(`%s', `%s', `%s')" % (rng.choice(["define", "pushdef", "popdef", "len", "nosuch"]), n, body)
    if r < 80:
        return "ifdef(`%s', `yes', `no')" % n
    if r < 83:
        return "traceon(`%s')" % n
    if r < 85:
        return "traceoff(`%s')" % n
    if r < 86:
        return rng.choice(["traceon", "traceoff"])
    if r < 90:
        # Redefine or remove a name inside the arguments of its own call.
        return "indir(`%s', define(`%s', `R$1')undefine(`%s'))" % (n, n, m)
    if r < 92:
        return "debugmode(%s)" % rng.choice(["`aeq'", "`+q'", "`-q'", ""])
    return "%s(1,2)" % n if n.isidentifier() else "indir(`%s', 1)" % n


def program(rng):
    pool = names(rng)
    lines = []
    for _ in range(rng.randrange(20, 400)):
        lines.append(op(rng, pool) + rng.choice(["dnl", "", " "]))
    lines.append("dumpdef")
    return "\n".join(lines) + "\n"


def run(qz, args, text, cwd):
    # The same argv[0] for both, since messages start with it.
    p = subprocess.run(["qz"] + args, executable=qz, input=text.encode("latin-1"), cwd=cwd,
                       capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    rng = random.Random(seed)
    compared = 0
    with tempfile.TemporaryDirectory() as d:
        for k in range(runs):
            text = program(rng)
            for h in ["1", "7", "509", "1000003"]:
                results = []
                for qz, tag in ((old, "old"), (new, "new")):
                    frozen = os.path.join(d, "%s.frz" % tag)
                    first = run(qz, ["-H", h, "-F", frozen], text, d)
                    with open(frozen, "rb") as f:
                        state = f.read()
                    again = run(qz, ["-H", h, "-R", frozen], "dumpdef`'traceon`'n1`'dnl\n", d)
                    results.append((first, state, again))
                if results[0] != results[1]:
                    path = os.path.join(os.getcwd(), "compare_definitions_failure.m")
                    with open(path, "w", encoding="latin-1") as f:
                        f.write(text)
                    print("DIFFERENCE in run %d with -H %s; program saved in %s" % (k, h, path))
                    return 1
                compared += 1
    print("ok: %d runs, identical output, status, diagnostics and frozen files" % compared)
    return 0


if __name__ == "__main__":
    sys.exit(main())
