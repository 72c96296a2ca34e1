#!/usr/bin/env python3
"""Checks that each message the program can print is documented once.

The messages are taken from the sources: the format strings of diag() and
the "what" strings of diag_errno() and of the writers' and the publisher's
failures (run/, convert/, text/), the reasons that os::error_text() and the
record check give (os/, run/), the advice that result_names adds after a
failure's reason, and the Shift-JIS messages on standard output (convert/). Each is reduced to its longest fixed part (the text
between two conversions, or a "what" with the colon that follows it in
"FILE: what: REASON"), and looked for in README.md, doc/*.md and the
manual page, rendered as text. A message must be in the manual page, and in
no other of these files. The test names that README.md gives as the checks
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

# Calls whose string-literal arguments are messages, and what each literal
# becomes in the printed line: a format of its own, or a "what" that the
# line follows with ": REASON".
FORMAT_CALLS = {"diag"}
WHAT_CALLS = {"diag_errno", "failed", "fail", "cannot", "start"}
# Parts of a message given to a format's %s.
PART_CALLS = {"stop"}
WHAT_VARS = {"what", "what_"}
PART_VARS = {"why"}

TOKEN = re.compile(r'''
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<name>[A-Za-z_]\w*)
  | (?P<space>\s+)
  | (?P<punct>.)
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


def literal_groups(toks, start, end):
    """Splits toks[start:end] at top-level commas; yields the place and the
    joined bytes of each argument that is string literals alone."""
    depth = 0
    arg = []
    index = 0
    for kind, text in toks[start:end] + [("punct", ",")]:
        if kind == "punct" and text in "([{":
            depth += 1
        elif kind == "punct" and text in ")]}":
            depth -= 1
        if depth == 0 and kind == "punct" and text == ",":
            if arg and all(k == "string" for k, _ in arg):
                yield index, b"".join(c_bytes(t) for _, t in arg)
            arg = []
            index += 1
        else:
            arg.append((kind, text))


def close_paren(toks, i):
    depth = 0
    for j in range(i, len(toks)):
        if toks[j] == ("punct", "("):
            depth += 1
        elif toks[j] == ("punct", ")"):
            depth -= 1
            if depth == 0:
                return j
    raise ValueError("unbalanced parentheses")


def after_literals(toks, i):
    """The joined bytes of the string literals from toks[i] on."""
    got = []
    while i < len(toks) and toks[i][0] == "string":
        got.append(c_bytes(toks[i][1]))
        i += 1
    return b"".join(got) if got else None


def messages_in(path):
    """(kind, bytes) of each message in one source file."""
    toks = list(tokens(path.read_text(encoding="utf-8")))
    found = []
    for i, (kind, text) in enumerate(toks):
        if kind == "string" and text.startswith('"pcdconv: ') and len(text) > len('"pcdconv: "'):
            # A whole line written without diag() (out of memory).
            found.append(("format", c_bytes(text)[len("pcdconv: "):]))
        if kind != "name":
            continue
        nxt = toks[i + 1] if i + 1 < len(toks) else ("", "")
        if nxt == ("punct", "(") and text in FORMAT_CALLS | WHAT_CALLS | PART_CALLS:
            end = close_paren(toks, i + 1)
            how = "format" if text in FORMAT_CALLS else "what" if text in WHAT_CALLS else "part"
            for index, b in literal_groups(toks, i + 2, end):
                # A part is the whole argument; a format or a what follows
                # the file it is about.
                if how == "part" or index > 0:
                    found.append((how, b))
        elif nxt == ("punct", "=") and toks[i + 2] != ("punct", "=") and text in WHAT_VARS | PART_VARS:
            b = after_literals(toks, i + 2)
            if b is not None:
                found.append(("what" if text in WHAT_VARS else "part", b))
        elif text == "return" and path.name in ("os.cpp", "pass_record.cpp", "result_names.cpp"):
            # The reasons of os::error_text() and of the record check, and
            # the advice after a failure in result.
            b = after_literals(toks, i + 1)
            if b is not None and toks[i + 1 + 1] == ("punct", ";"):
                found.append(("part", b))
    return found


def key_of(how, raw):
    """The fixed part of a message that the documents must show."""
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        return raw.decode("cp932")
    if how == "what":
        return text + ":" if text else None
    parts = CONVERSION.split(text)
    best = max(parts, key=len).strip(" ;:,)(\n")
    return best or None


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
    for path in [src / "README.md"] + sorted((src / "doc").glob("*.md")):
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
