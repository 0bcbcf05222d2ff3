#!/usr/bin/env python3
"""Randomised comparison of two qz binaries.

Generates many random macro inputs (text macros called again and again while
names, delimiters and bodies change, list walks and forwarding with $@ and
shift, quotes that do and do not nest, changequote and tracing switched on
in the middle of a walk, builtin tokens in lists, comments, parentheses,
diversions, dnl, NUL bytes, nesting limits) and runs both binaries on each
with random options.  Standard output, standard error and the exit status
must agree byte for byte.

    bench/compare_random.py OLD NEW [COUNT [SEED]]

Exits 1 on the first difference, after writing the input to
compare-failure.qz and the options to compare-failure.args.
"""
import random
import resource
import subprocess
import sys

# Items that keep a call balanced; QUOTED ones are only safe inside quotes.
ITEMS = ["a", "b", "x y", "`q'", "``n''", "(p)", "", " lead", "trail ", "i1", "long" * 5,
         "[s]", "`[t]'", "$1", "defn(`len')", "defn(`define')", "\n", "f(1)", "walk", "<x>",
         "\t", "format(`%c', 39)x", "x`'format(`%c', 39)", "`a,b'", "``,''", "eval(1+2)"]
QUOTED = ["(", ")", "a,b", ",", "# c", "dnl", "in`ner", "o'ut", "`", "'"]
RAW = ["(", ")", "`", "'", "# c\n", "\0", "dnl"]
DEFS = [
    "define(`walk', `ifelse(`$#', `1', `$1', `walk(shift($@))')')",
    "define(`show', `ifelse(`$#', `0', `', `$#', `1', `[$1]', `[$1]show(shift($@))')')",
    "define(`foreach', `pushdef(`$1', `$3')$2`'popdef(`$1')ifelse(`$#', `3', `',"
    " `$0(`$1', `$2', shift(shift(shift($@))))')')",
    "define(`rev', `ifelse(`$#', `1', `$1', `rev(shift($@)),$1')')",
    "define(`count', `ifelse(`$#', `1', `1', `incr(count(shift($@)))')')",
    "define(`fwd', `show($@)')",
    "define(`fwd2', `show(x, $@)')",
    "define(`fwd3', `show($@, z)')",
    "define(`star', `show($*)')",
    "define(`nth', `ifelse(`$1', `0', `$2', `nth(decr($1), shift(shift($@)))')')",
    "define(`argn', `$#')",
    "define(`q', `len(`$@')')",
    "define(`tail', `shift($@)')",
    "define(`both', `$@|$@')",
    "define(`cq', `changequote([,])$@changequote`'')",
    "define(`tr', `traceon(`show')$@')",
    "define(`d1', `divert(1)$@divert(0)')",
    "define(`dn', `shift($@)dnl')",
    "define(`ind', `indir(`show', $@)')",
    "define(`blt', `builtin(`shift', $@)')",
    "define(`e', `errprint(`$@'\n)')",
    "define(`nest', `ifelse(`$#', `1', `$1', `nest(shift($@))x')')",
    "define(`cqw', `ifelse(`$#', `1', `changequote([,])$1', `$1 cqw(shift($@))')')",
    "define(`trw', `ifelse(`$#', `1', `traceon(`trw')$1', `$1 trw(shift($@))')')",
    "define(`dfw', `ifelse(`$#', `1', `defn(`len')$1', `$1 dfw(shift($@), defn(`incr'))')')",
    "define(`lenw', `ifelse(`$#', `1', `len($1)', `len(`$@') lenw(shift($@))')')",
]

CALLS = ["walk", "show", "foreach", "rev", "count", "fwd", "fwd2", "fwd3", "star", "nth",
         "argn", "q", "tail", "both", "cq", "tr", "d1", "dn", "ind", "blt", "e", "nest", "cqw",
         "trw", "dfw", "lenw"]


def rand_item(r):
    roll = r.random()
    if roll < 0.5:
        return "i%d" % r.randrange(1000)
    if roll < 0.6:
        q = r.choice(QUOTED)
        if "`" in q or "'" in q:
            # An element whose quotes do not nest: collected under other quotes.
            return "changequote([,])[" + q + "]changequote([`],['])"
        return "`" + q + "'"
    if roll < 0.602:
        return r.choice(RAW)
    it = r.choice(ITEMS)
    if r.random() < 0.3:
        it = "`" + it + "'"
    return it


def rand_list(r):
    n = r.choice([1, 2, 3, 5, 15, 16, 17, 20, 40, 100])
    items = [rand_item(r) for _ in range(n)]
    sep = r.choice([",", ", ", ",\n", " ,"])
    text = sep.join(items)
    if r.random() < 0.1:
        text = "defn(`define')," + text
    if r.random() < 0.1:
        text = text + ",defn(`len')"
    return text


def rand_call(r):
    name = r.choice(CALLS)
    lst = rand_list(r)
    if name == "foreach":
        return "foreach(`v', `<v>', %s)" % lst
    if name == "nth":
        return "nth(%d, %s)" % (r.randrange(5), lst)
    return "%s(%s)" % (name, lst)


WORDS = ["the", "ab", "x", "mac1", "mac12", "define", "dnl", "len", "a_b", "Z9", "_", "9x",
         "word", "longerword" * 3, "ifelse", "\xe9t\xe9", "\xff"]
PUNCT = [" ", " ", " ", "\n", ", ", ".", "(", ")", "`", "'", "#", "\t", "\0", "$", "[", "]"]


def rand_text(r):
    """Mostly plain text with defined words, for the plain-text scanners."""
    out = ["define(`ab', `<AB>')define(`mac1', `[$1]')define(`Z9', `z')define(`x', `ab y')dnl\n"]
    if r.random() < 0.3:
        out.append(r.choice(["changequote([,])", "changecom(`%')", "changecom", "changequote(`\xe9', `\xff')"]))
    n = r.randrange(50, 6000)
    for _ in range(n):
        out.append(r.choice(WORDS) if r.random() < 0.7 else "")
        out.append(r.choice(PUNCT) if r.random() < 0.9 else " " * r.randrange(1, 80))
    return "".join(out)


# Bodies name only k and x9, which are never given one of these bodies: no
# call recurses.
BODY_NAMES = ["a", "b", "c", "kw", "the"]
BODY_PARTS = ["x y.", "k", "x9 ok", "an end", "[in]", "@k", "#c", "$1", "$#", "$", "q`u'o",
              "12ab 3", "\n", "", "k,", "(p)", "%", "\xe9", "w" * 300]


def rand_bodies(r):
    """Text macros called again and again while what could make their bodies
    more than plain text changes: names defined and undefined, the bodies
    themselves, the delimiters, tracing and the output."""
    out = []
    for _ in range(r.randrange(20, 300)):
        roll = r.random()
        name = r.choice(BODY_NAMES)
        if roll < 0.12:
            body = "".join(r.choice(BODY_PARTS) for _ in range(r.randrange(0, 4)))
            op = r.choice(["define", "define", "pushdef"])
            out.append("%s(`%s', `%s')" % (op, name, body))
        elif roll < 0.15:
            out.append(r.choice(["undefine", "popdef"]) + "(`%s')" % name)
        elif roll < 0.18:
            out.append(r.choice(["define(`k', `K')", "undefine(`k')", "define(`x9', `X')",
                                 "undefine(`x9')"]))
        elif roll < 0.20:
            out.append(r.choice(["changequote([,])", "changequote(`@', `%')"]) + "x" +
                       r.choice(BODY_NAMES) + " changequote ")
        elif roll < 0.22:
            out.append(r.choice(["changecom(`@')", "changecom(`%', `\n')", "changecom(`#')"]))
        elif roll < 0.24:
            out.append(r.choice(["traceon(`%s')" % name, "traceoff(`%s')" % name, "traceon",
                                 "traceoff"]))
        elif roll < 0.27:
            out.append(r.choice(["divert(1)", "divert(-1)", "divert`'", "undivert(1)"]))
        else:
            out.append(name)
        out.append(r.choice([" ", " ", "\n", "", "`'", "(z)", "y", ".", "_"]))
    out.append("divert`'undivert")
    return "".join(out)


def rand_program(r):
    if r.random() < 0.25:
        return rand_text(r)
    if r.random() < 0.25:
        return rand_bodies(r)
    out = []
    defs = DEFS[:]
    r.shuffle(defs)
    for d in defs:
        out.append(d + ("dnl\n" if r.random() < 0.8 else "\n"))
    for _ in range(r.randrange(1, 8)):
        roll = r.random()
        if roll < 0.08:
            out.append("changequote([,])")
        elif roll < 0.12:
            out.append("changequote`'")
        elif roll < 0.15:
            out.append("changequote(<<,>>)")
        elif roll < 0.18:
            out.append("changecom(`,')" + rand_call(r) + "changecom(`#')")
        elif roll < 0.21:
            out.append("changecom`'")
        elif roll < 0.24:
            out.append("traceon")
        elif roll < 0.26:
            out.append("debugmode(`aeqtxc')")
        elif roll < 0.28:
            out.append("changeword(`[a-z]+')")
        elif roll < 0.29:
            out.append("changequote(`[', `]')")
        elif roll < 0.30:
            out.append("changequote([`],['])")
        else:
            out.append(rand_call(r))
        out.append(r.choice(["\n", " ", "", "\n\n"]))
    return "".join(out)


def rand_args(r):
    args = []
    if r.random() < 0.3:
        args.append("-d" + r.choice(["", "a", "aeq", "V", "t", "teq", "tc", "tx", "tl"]))
    if r.random() < 0.2:
        args.append("-l%d" % r.randrange(1, 12))
    if r.random() < 0.2:
        args.append("-L%d" % r.choice([3, 10, 40]))
    if r.random() < 0.05:
        args.append("-G")
    if r.random() < 0.05:
        args.append("-s")
    return args


def limit_child():
    # A child left behind (this script killed while it runs) still ends on
    # its own, and cannot fill the disk with an endless diversion.
    resource.setrlimit(resource.RLIMIT_CPU, (10, 10))
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))


def run(binary, args, text):
    try:
        p = subprocess.run([binary] + args, input=text, capture_output=True, timeout=3,
                           preexec_fn=limit_child)
        return p.returncode, p.stdout, p.stderr.replace(binary.encode(), b"QZ")
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def main():
    old, new = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    r = random.Random(seed)
    timeouts = 0
    for i in range(count):
        text = rand_program(r).encode("latin-1")
        args = rand_args(r)
        a = run(old, args, text)
        b = run(new, args, text)
        if a[0] == "timeout":
            timeouts += 1
        if a != b:
            open("compare-failure.qz", "wb").write(text)
            open("compare-failure.args", "w").write(" ".join(args) + "\n")
            print("case %d differs (args %s): status %s vs %s" % (i, args, a[0], b[0]))
            for label, x, y in (("stdout", a[1], b[1]), ("stderr", a[2], b[2])):
                if x != y:
                    print(label, "old:", x[:400])
                    print(label, "new:", y[:400])
            return 1
    print("%d cases, outputs identical (%d timed out in both)" % (count, timeouts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
