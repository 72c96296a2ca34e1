#!/usr/bin/env python3
"""Takes the recipes out of the manual page, as a reader copies them.

A recipe is the lines between '.\\" recipe NAME' and '.\\" recipe end' in
the page's source, inside .EX and .EE. The few escapes such a line may
hold (\\- for -, \\e for \\, \\(aq for ', \\& before a leading dot) are
made the characters they stand for; any other is an error. Each recipe is
then looked for in the page as groff sets it, line by line under one
indent, so that what runs is what the reader sees.

  scripts/manual_recipes.py PAGE OUTDIR

writes OUTDIR/NAME for each recipe and prints the names.
"""
import pathlib
import re
import subprocess
import sys

ESCAPES = {"\\-": "-", "\\e": "\\", "\\(aq": "'", "\\&": ""}
ESCAPE = re.compile(r"\\(?:\(..|.)")


def plain(line, where):
    def one(m):
        if m.group() not in ESCAPES:
            sys.exit(f"FAIL: {where}: the escape {m.group()} has no place in a recipe")
        return ESCAPES[m.group()]
    return ESCAPE.sub(one, line)


def recipes(page):
    found, name, lines, in_example = {}, None, [], False
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        where = f"{page}:{number}"
        if line in (".EX", ".EE"):
            in_example = line == ".EX"
        m = re.fullmatch(r'\.\\" recipe (\S+)', line)
        if m and m.group(1) != "end":
            if name or not in_example:
                sys.exit(f"FAIL: {where}: a recipe starts inside another, or outside .EX")
            name, lines = m.group(1), []
        elif m:
            if not name or not in_example or not lines:
                sys.exit(f"FAIL: {where}: a recipe ends where none is open, or outside .EX")
            if name in found:
                sys.exit(f"FAIL: {where}: a second recipe named {name}")
            found[name], name = lines, None
        elif name:
            if line.startswith(".") or line.startswith("'"):
                sys.exit(f"FAIL: {where}: a request inside a recipe")
            lines.append(plain(line, where))
    if name:
        sys.exit(f"FAIL: {page}: the recipe {name} has no end")
    return found


def main():
    page, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    found = recipes(page)
    # Lines long enough that groff breaks none of them.
    shown = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-P-c", "-P-b", "-P-u", "-rLL=400n", str(page)],
                           check=True, capture_output=True, text=True).stdout.splitlines()
    for name, lines in found.items():
        starts = [i for i, s in enumerate(shown) if s.endswith(lines[0]) and not s[:-len(lines[0])].strip()]
        if not any(all(i + k < len(shown) and shown[i + k] == shown[i][:-len(lines[0])] + line if line else
                       i + k < len(shown) and not shown[i + k].strip()
                       for k, line in enumerate(lines)) for i in starts):
            sys.exit(f"FAIL: the recipe {name} does not stand in the page as groff sets it")
        (out / name).write_text("\n".join(lines) + "\n", encoding="utf-8")
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
