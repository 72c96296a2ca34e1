#!/usr/bin/env python3
"""Checks that each message the program can print is documented once.

The messages are taken from the sources: the format strings of diag() and
the texts it is given for them; the "what" strings of diag_errno(), of the
writers' failures and of an io_fault however it is made (io_fault(...), or
{PATH, WHAT, ERR, THEN} returned or handed on), with the text said after
its reason (run/, convert/, text/); the parts given to a format, by the
variables, named texts and tables that hold them; the texts that functions
return, as os::error_text() its reasons (os/ too); and the Shift-JIS
messages on standard output (convert/). A text may be chosen (C ? A : B,
each side) or joined with "+" (what is not text stands for a conversion).
Each is reduced to its longest fixed part (the text between two
conversions, or a "what" with the colon that follows it in "FILE: what:
REASON"), and looked for in README.md, doc/*.md, the user's README
(doc/user-readme.txt) and the manual page, rendered as text. A message
must be in the manual page, and in no other of these files. The test names that README.md gives as the checks
of its promises must be tests of the suite.

  scripts/check_docs.py SOURCE_DIR MANUAL_TEXT
  scripts/check_docs.py SOURCE_DIR --roff

MANUAL_TEXT is the manual page rendered as plain text (check-docs.sh makes
it with groff); with --roff, where groff is missing, the page's source is
read with its macros and escapes taken out.
"""
import pathlib
import re
import sys

# Calls whose arguments are messages: the place of each such argument
# (from the end where negative) and what it becomes in the printed line: a
# format of its own, a "what" that the line follows with ": REASON", or a
# "then" said after the reason. A text given to diag() after its format is a
# part of the message.
CALLS = {
    "diag": {2: "format"},               # diag(FILE, LINE, FORMAT, PART...)
    "diag_errno": {1: "what"},           # diag_errno(FILE, WHAT, ERR)
    "failed": {-2: "what"},              # the writers' failed([SLOT,] WHAT, ERR)
    "start": {-1: "what"},               # out_file's start(FILE, FD, WHAT)
    "io_fault": {1: "what", 3: "then"},  # io_fault(PATH, WHAT, ERR[, THEN])
}
# An io_fault in braces, {PATH, WHAT, ERR[, THEN]}: returned, or handed to these.
IO_FAULT_TAKERS = {"fail", "fail_step"}
WHAT_VARS = {"what", "what_"}
# Parts of a message given to a format's %s.
PART_VARS = {"why", "who"}
# Tables whose every text is a part of a message (recovery's doubts).
PART_TABLES = {"doubt"}

TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<name>[A-Za-z_]\w*)
  | (?P<space>\s+)
  | (?P<punct>::|.)
''', re.S | re.X)

CONVERSION = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXscp%]")


def c_bytes(literal):
    """The bytes of one C string literal (the escapes the sources use)."""
    body = literal[1:-1]
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(), 16) & 0xFF)
            i += 2 + len(m.group())
        else:
            out.append(simple[e])
            i += 2
    return bytes(out)


def tokens(text):
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind not in ("comment", "space"):
            yield kind, m.group()


def closing(toks, i):
    """The place of the bracket that closes the one at toks[i]."""
    depth = 0
    for j in range(i, len(toks)):
        if toks[j][0] == "punct" and toks[j][1] in "([{":
            depth += 1
        elif toks[j][0] == "punct" and toks[j][1] in ")]}":
            depth -= 1
            if depth == 0:
                return j
    raise ValueError("unbalanced brackets")


def split_top(toks, sep):
    """toks split at each top-level sep."""
    depth = 0
    out = [[]]
    for kind, text in toks:
        if kind == "punct" and text in "([{":
            depth += 1
        elif kind == "punct" and text in ")]}":
            depth -= 1
        if depth == 0 and (kind, text) == ("punct", sep):
            out.append([])
        else:
            out[-1].append((kind, text))
    return out


def arguments(toks, i):
    """The arguments, or the elements, of the bracket at toks[i]."""
    inner = toks[i + 1:closing(toks, i)]
    return split_top(inner, ",") if inner else []


def texts_of(expr):
    """The texts an expression gives: string literals, joined; either side
    of a choice (C ? A : B); a sum with "+" as one text with %s for each
    term that is no text. Nothing for anything else."""
    if expr and all(k == "string" for k, _ in expr):
        return [b"".join(c_bytes(t) for _, t in expr)]
    depth = 0
    for q, (kind, text) in enumerate(expr):
        if kind == "punct" and text in "([{":
            depth += 1
        elif kind == "punct" and text in ")]}":
            depth -= 1
        elif depth == 0 and (kind, text) == ("punct", "?"):
            # The colon of this choice: inner choices have their own.
            inner = 0
            for c in range(q + 1, len(expr)):
                if expr[c] == ("punct", "?"):
                    inner += 1
                elif expr[c] == ("punct", ":"):
                    if inner == 0:
                        return texts_of(expr[q + 1:c]) + texts_of(expr[c + 1:])
                    inner -= 1
            return []
    terms = split_top(expr, "+")
    texts = [texts_of(t) if t and t[0][0] == "string" else [] for t in terms]
    if len(terms) > 1 and any(texts):
        return [b"".join(t[0] if t else b"%s" for t in texts)]
    return []


def statement_end(toks, i):
    """The place of the ; that ends the statement going on at toks[i]."""
    depth = 0
    for j in range(i, len(toks)):
        if toks[j][0] == "punct" and toks[j][1] in "([{":
            depth += 1
        elif toks[j][0] == "punct" and toks[j][1] in ")]}":
            depth -= 1
        elif depth == 0 and toks[j] == ("punct", ";"):
            return j
    return len(toks)


def after_literals(toks, i):
    """The joined bytes of the string literals from toks[i] on."""
    got = []
    while i < len(toks) and toks[i][0] == "string":
        got.append(c_bytes(toks[i][1]))
        i += 1
    return b"".join(got) if got else None


def io_fault_parts(elements):
    """The what and the then of an io_fault's arguments or braced elements."""
    found = []
    for place, how in CALLS["io_fault"].items():
        if place < len(elements):
            found += [(how, b) for b in texts_of(elements[place])]
    return found


def messages_in(path):
    """(kind, bytes) of each message in one source file."""
    toks = list(tokens(path.read_text(encoding="utf-8")))
    # The file's named texts (by_whole_run = "..."), parts where a message takes them.
    named = {}
    for i in range(len(toks) - 2):
        if toks[i][0] == "name" and toks[i + 1] == ("punct", "=") and toks[i + 2][0] == "string":
            named[toks[i][1]] = after_literals(toks, i + 2)
    found = []
    for i, (kind, text) in enumerate(toks):
        if kind == "string" and text.startswith('"pcdconv: ') and len(text) > len('"pcdconv: "'):
            # A whole line written without diag() (out of memory).
            found.append(("format", c_bytes(text)[len("pcdconv: "):]))
        if kind != "name":
            continue
        nxt = toks[i + 1] if i + 1 < len(toks) else ("", "")
        if nxt == ("punct", "(") and text in CALLS:
            args = arguments(toks, i + 1)
            for place, how in CALLS[text].items():
                if -len(args) <= place < len(args):
                    found += [(how, b) for b in texts_of(args[place])]
            if text == "diag":
                for arg in args[3:]:
                    if len(arg) == 1 and arg[0][1] in named:
                        found.append(("part", named[arg[0][1]]))
                    else:
                        found += [("part", b) for b in texts_of(arg)]
        elif nxt == ("punct", "(") and text in IO_FAULT_TAKERS and toks[i + 2] == ("punct", "{"):
            found += io_fault_parts(arguments(toks, i + 2))
        elif text == "return" and nxt == ("punct", "{"):
            elements = arguments(toks, i + 1)
            if len(elements) in (3, 4):
                found += io_fault_parts(elements)
        elif text == "return":
            # A reason or a part that a function gives (os::error_text()).
            found += [("part", b) for b in texts_of(toks[i + 1:statement_end(toks, i)])]
        elif text in WHAT_VARS | PART_VARS and (nxt == ("punct", "=") and toks[i + 2] != ("punct", "=") or
                                                (nxt, toks[i + 2]) == (("punct", "+"), ("punct", "="))):
            start = i + 2 if nxt == ("punct", "=") else i + 3
            how = "what" if text in WHAT_VARS else "part"
            found += [(how, b) for b in texts_of(toks[start:statement_end(toks, start)])]
        elif text in PART_TABLES and toks[i + 1][0] == "name" and toks[i + 2] == ("punct", "["):
            # A table of parts: every text and named text in its rows.
            body = toks[i + 2:statement_end(toks, i)]
            for j, (k, t) in enumerate(body):
                if k == "string" and body[j - 1][0] != "string":
                    found.append(("part", after_literals(body, j)))
                elif k == "name" and t in named:
                    found.append(("part", named[t]))
    return found


def key_of(how, raw):
    """The fixed part of a message that the documents must show."""
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        return raw.decode("cp932")
    if how == "what":
        # With the colon that follows it; of a what made with "+", its
        # longest fixed part.
        if not text:
            return None
        return max(CONVERSION.split(text + ":"), key=len).strip(" ") or None
    parts = CONVERSION.split(text)
    best = max(parts, key=len).strip(" ;:,)(\n")
    return best if len(best) > 1 else None  # a plural's "s" is no message


def source_messages(src):
    keys = {}
    dirs = ["run", "convert", "text", "os"]
    for d in dirs:
        for path in sorted((src / d).glob("*.[ch]*")):
            for how, raw in messages_in(path):
                if d == "os" and how != "part":
                    continue
                k = key_of(how, raw)
                if k:
                    keys.setdefault(k, (how, str(path.relative_to(src))))
    # The Shift-JIS messages on standard output, named msg_... in convert/.
    for path in sorted((src / "convert").glob("*.[ch]*")):
        toks = list(tokens(path.read_text(encoding="utf-8")))
        for i, (kind, text) in enumerate(toks):
            if kind == "name" and text.startswith("msg_") and toks[i + 1] == ("punct", "="):
                keys.setdefault(key_of("format", after_literals(toks, i + 2)) + "=", ("format", str(path.relative_to(src))))
    return keys


def plain_roff(text):
    """The words of a manual page's source: comments and requests dropped,
    the font macros' arguments joined as groff sets them, escapes made the
    characters they stand for."""
    out = []
    for line in text.splitlines():
        if line.startswith('.\\"'):
            continue
        m = re.match(r"\.([A-Z]{1,2})\b ?(.*)", line)
        if m:
            macro, rest = m.groups()
            args = [a[1:-1] if a.startswith('"') else a for a in re.findall(r'"[^"]*"|\S+', rest)]
            # .BI, .IB, .BR and the like alternate fonts with no space between.
            line = " ".join(args) if macro in ("B", "I", "SH", "SS", "TH") else "".join(args)
        elif line.startswith("."):
            continue
        for a, b in (("\\-", "-"), ("\\e", "\\"), ("\\&", ""), ("\\(bu", ""), ("\\(cq", "'"), ("\\(aq", "'"), ("\\ ", " ")):
            line = line.replace(a, b)
        out.append(re.sub(r"\\f[BIRP]", "", line))
    return "\n".join(out)


def flat(text):
    """Text with runs of white space made one space and typographic marks made
    plain, as the renderer and the Markdown may set them."""
    for a, b in (("\u2010", "-"), ("\u2212", "-"), ("\u2011", "-"), ("\u2018", "'"), ("\u2019", "'"),
                 ("\u201c", '"'), ("\u201d", '"'), ("`", "")):
        text = text.replace(a, b)
    return re.sub(r"\s+", " ", text)


def main():
    src = pathlib.Path(sys.argv[1])
    if sys.argv[2] == "--roff":
        manual_text = plain_roff((src / "doc/pcdconv.1.in").read_text(encoding="utf-8"))
    else:
        manual_text = pathlib.Path(sys.argv[2]).read_text(encoding="utf-8")
    docs = {"doc/pcdconv.1.in": flat(manual_text)}
    # The user's README, installed with the program, is held to the same rule.
    for path in [src / "README.md", src / "doc/user-readme.txt"] + sorted((src / "doc").glob("*.md")):
        docs[str(path.relative_to(src))] = flat(path.read_text(encoding="utf-8"))
    keys = source_messages(src)
    if len(keys) < 40:
        print(f"FAIL: only {len(keys)} messages found in the sources: is the extraction broken?")
        return 1
    faults = 0
    for k, (how, where) in sorted(keys.items()):
        holders = [name for name, text in docs.items() if k in text]
        if "doc/pcdconv.1.in" not in holders:
            print(f"FAIL: the message \"{k}\" ({where}) is not in the manual page")
            faults += 1
        # A short reason given to a message ("a symbolic link") is plain
        # words that other texts may use: the manual page must hold it, and
        # that is all.
        if how == "part" and len(k) < 32:
            continue
        if len(holders) > 1:
            print(f"FAIL: the message \"{k}\" ({where}) stands in {', '.join(holders)}: keep it in the manual page only")
            faults += 1
    # The tests that the README names as the checks of its promises.
    tests = set()
    for path in (src / "tests").rglob("*.cpp"):
        for m in re.finditer(r"^TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", path.read_text(encoding="utf-8"), re.M):
            tests.add(f"{m.group(1)}.{m.group(2)}")
    readme = (src / "README.md").read_text(encoding="utf-8")
    for name in sorted(set(re.findall(r"`([A-Z][A-Za-z0-9]*[a-z]\w*\.[A-Z][A-Za-z0-9]*[a-z]\w*)`", readme))):
        if name not in tests:
            print(f"FAIL: README.md names the test {name}, which the suite does not have")
            faults += 1
    # And the suite's tests by ctest name; ${kind} and the like stand for a
    # value of the lists the loops go through, or for the upper-case
    # placeholder the README writes (KIND).
    cmake = (src / "tests/CMakeLists.txt").read_text(encoding="utf-8")
    values = set()
    for words in re.findall(r"set\(pcdconv_\w+ ([^)]*)\)|ITEMS ([^)]*)\)", cmake):
        values |= set(" ".join(words).split())
    value = "(?:" + "|".join(sorted(map(re.escape, values))) + "|[A-Z]+)"
    ctest = [re.compile(re.sub(r"\\\$\\\{\w+\\\}", lambda _: value, re.escape(n)) + "$")
             for n in re.findall(r"add_test\(NAME (\S+)", cmake)]
    for line in readme.splitlines():
        if not line.startswith("|"):
            continue
        for name in re.findall(r"`([a-z][a-z0-9]*_[A-Za-z0-9_]+)`", line):
            if not any(c.match(name) for c in ctest):
                print(f"FAIL: README.md names the test {name}, which tests/CMakeLists.txt does not add")
                faults += 1
    if "-v" in sys.argv:
        for k, (how, where) in sorted(keys.items(), key=lambda kv: kv[1]):
            print(f"{where}\t{how}\t{k}")
    if faults:
        return 1
    print(f"{len(keys)} messages, each in the manual page alone; README's tests all there")
    return 0


if __name__ == "__main__":
    sys.exit(main())
