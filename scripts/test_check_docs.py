#!/usr/bin/env python3
"""Cases of the documentation check: each puts one fault into a scratch copy
of the documents (or of a source, or of the suite's list) and runs
scripts/check-docs.sh on the copy, which must fail with the fault named, or
pass where the change is no fault (a message set in other fonts, a short
reason in prose). Each case runs as groff sets the page and, where
stripping the source instead, as the script does without groff.

  scripts/test_check_docs.py SOURCE_DIR
"""
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

MAN = "doc/pcdconv.1.in"
LOCK_MSG = "still locked after 10 minutes: nothing is changed; run again once it is released"
SJIS_MSG = "\u5909\u63db" "DB\u30d5\u30a1\u30a4\u30eb\u30aa\u30fc\u30d7\u30f3\u5931\u6557=result/zipmap.pcd"  # 変換DB...

# name, file, old text (None: append), new text, what the output must say
# (None: the check passes).
ONE_EDIT_CASES = [
    ("untouched", None, None, None, None),
    ("message also in the README", "README.md", None,
     f"\nA second run says `pcdconv: result: {LOCK_MSG}`.\n", f'"{LOCK_MSG}" (run/run_guard.cpp) stands in'),
    ("message also in the user's README", "doc/user-readme.txt", None,
     f"\nA run that waits too long says {LOCK_MSG}.\n", f'"{LOCK_MSG}" (run/run_guard.cpp) stands in'),
    ("message also in doc/, broken across lines", "doc/testing.md", None,
     "\nA run said `result: still locked after 10\nminutes: nothing is changed; run again once it is released`.\n", f'"{LOCK_MSG}" (run/run_guard.cpp) stands in'),
    ("Shift-JIS message also in doc/", "doc/design.md", None, f"\n`{SJIS_MSG}`\n", "stands in doc/pcdconv.1.in, doc/design.md"),
    ("message gone from the manual page", MAN, f'.B "result: {LOCK_MSG}"\n', "", f'"{LOCK_MSG}" (run/run_guard.cpp) is not in the manual page'),
    ("what gone from the manual page", MAN, '.IB FILE ": read error: " REASON\n', '.IB FILE ": read failure: " REASON\n',
     '"read error:" (text/text_reader.cpp) is not in the manual page'),
    ("message set in other fonts in the manual page", MAN, f'.B "result: {LOCK_MSG}"\n',
     '.BR "result: still locked af" "ter 10 minutes: nothing " "is changed; run again once it is released"\n', None),
    ("message with escapes in the manual page", MAN, f'.B "result: {LOCK_MSG}"\n',
     ".B result: still\\ locked \\&after 10 minutes: nothing is changed; run again once it is \\fIreleased\\fP\n", None),
    ("what given by a variable gone from the manual page", MAN, '.IB OUTPUT ": cannot set the mode: " REASON\n', "",
     '"cannot set the mode:" (run/publish.cpp) is not in the manual page'),
    ("long reason also in doc/", "doc/testing.md", None, "\nIt says the file was replaced by another file during the run.\n",
     '"was replaced by another file during the run" (os/os.cpp) stands in'),
    ("message with a typographic apostrophe in the manual page", MAN,
     ' holds a file of neither edition of the earlier run\'s replace',
     ' holds a file of neither edition of the earlier run\\(cqs replace', None),
    ("short reason in prose", "doc/design.md", None, "\nAn output that was a symbolic link is not a regular file.\n", None),
    ("new message in the sources", "run/publish.cpp", None,
     '\nvoid said() { diag("x", 0, "the disk caught fire: %s", "now"); }\n', '"the disk caught fire" (run/publish.cpp) is not in the manual page'),
    ("new message in the sources, a conversion first", "run/publish.cpp", None,
     '\nvoid said() { diag("x", 0, "%s melted the disk", "it"); }\n', '"melted the disk" (run/publish.cpp) is not in the manual page'),
    ("new what in the sources", "run/publish.cpp", None,
     '\nvoid said(int e) { diag_errno("x", "cannot melt", e); }\n', '"cannot melt:" (run/publish.cpp) is not in the manual page'),
    ("README names a test the suite lacks", "README.md", None, "\n| a promise | `WholeRun.NoSuchTest` |\n",
     "names the test WholeRun.NoSuchTest, which the suite does not have"),
    ("README names a ctest test the suite lacks", "README.md", None, "\n| a promise | `power_cut_tuesday` |\n",
     "names the test power_cut_tuesday, which tests/CMakeLists.txt does not add"),
]
# The same as (name, [(file, old text, new text)...], what the output must say).
CASES = [(name, [(path, old, new)] if path else [], want) for name, path, old, new, want in ONE_EDIT_CASES]


# The forms a message takes in the sources, each added to a source as a
# snippet of its own words: (form, source, snippet, the message the check
# must name, a line of the manual page that documents it). Undocumented, the
# check fails naming the message; with the line added to the manual page,
# it passes.
FORMS = [
    ("an io_fault returned in braces", "run/publish.cpp",
     'io_fault f() { return {d.path, "cannot melt the disk", errno}; }', "cannot melt the disk:",
     '.IB FILE ": cannot melt the disk: " REASON'),
    ("what an io_fault in braces says after its reason", "run/publish.cpp",
     'io_fault f() { return {d.path, "cannot sync", errno, "; the disk is left to cool"}; }',
     "the disk is left to cool", '.BI "result: cannot sync: " REASON "; the disk is left to cool"'),
    ("an io_fault in braces handed to fail()", "run/publish.cpp",
     'io_fault f() { return fail({d.path, "cannot melt the disk", errno}); }', "cannot melt the disk:",
     '.IB FILE ": cannot melt the disk: " REASON'),
    ("an io_fault in braces handed to fail_step()", "run/publish.cpp",
     'void f() { fail_step({p, "cannot melt the disk", e}); }', "cannot melt the disk:",
     '.IB FILE ": cannot melt the disk: " REASON'),
    ("an io_fault made by its constructor", "run/publish.cpp",
     'io_fault f() { return io_fault(p, "cannot melt the disk", e); }', "cannot melt the disk:",
     '.IB FILE ": cannot melt the disk: " REASON'),
    ("an io_fault's what chosen", "run/publish.cpp",
     'io_fault f() { return io_fault(p, e == os::replaced ? "" : "cannot melt the disk", e); }',
     "cannot melt the disk:", '.IB FILE ": cannot melt the disk: " REASON'),
    ("a what joined with +", "run/publish.cpp",
     'io_fault f() { return {d.path, std::to_string(k) + " of " + std::to_string(n) + " disks melted", e}; }',
     "disks melted:", '.BI "result: " N " of " M " disks melted: " REASON'),
    ("a writer's what chosen", "run/out_set.cpp",
     'bool f() { return failed(s, again ? "cannot melt the disk" : "cannot create", err); }', "cannot melt the disk:",
     '.IB FILE ": cannot melt the disk: " REASON'),
    ("a writer's what given first", "run/out_file.cpp",
     'bool f() { return failed("cannot melt the disk", err); }', "cannot melt the disk:",
     '.IB FILE ": cannot melt the disk: " REASON'),
    ("a part chosen", "run/recovery.cpp",
     'void f() { const char* why = hot ? "the disk melted away" : "the disk froze over"; }', "the disk froze over",
     ".B the disk melted away, or the disk froze over"),
    ("a part added to", "run/run_guard.cpp",
     'void f() { who += " (the disk melted " + std::to_string(n) + ")"; }', "the disk melted",
     ".B the disk melted"),
    ("a named text given to diag()", "run/recovery.cpp",
     'constexpr const char* by_fire = "the disk melted away";\n'
     'void f() { diag(p, 0, "cannot finish the earlier run\'s replace: %s", by_fire); }',
     "the disk melted away", ".B the disk melted away"),
    ("a text chosen after diag()'s format", "run/recovery.cpp",
     'void f() { diag(p, 0, "cannot finish the earlier run\'s replace: %s", hot ? "the disk melted away" : ""); }',
     "the disk melted away", ".B the disk melted away"),
    ("a row of the doubts", "run/recovery.cpp",
     'constexpr doubt hot[] = {{"the disk melted away", "chmod go-w ", " makes it trusted", by_whole_run}};',
     "the disk melted away", ".B the disk melted away"),
    ("a text returned", "run/run_guard.cpp",
     'const char* f() { return "the disk melted away"; }', "the disk melted away", ".B the disk melted away"),
]
for form, path, snippet, message, line in FORMS:
    CASES.append((f"{form}, undocumented", [(path, None, f"\n{snippet}\n")],
                  f'"{message}" ({path}) is not in the manual page'))
    CASES.append((f"{form}, documented", [(path, None, f"\n{snippet}\n"), (MAN, None, f"\n.PP\n{line}\n")], None))


def run_case(src, case, roff):
    name, edits, want = case
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        for d in ("run", "convert", "text", "os", "doc", "scripts", "tests"):
            shutil.copytree(src / d, work / d)
        shutil.copy(src / "README.md", work / "README.md")
        for path, old, new in edits:
            f = work / path
            text = f.read_text(encoding="utf-8")
            if old is None:
                text += new
            else:
                if text.count(old) != 1:
                    return f"{name}: the case's text is not once in {path}"
                text = text.replace(old, new)
            f.write_text(text, encoding="utf-8")
        env = dict(os.environ)
        if roff:
            # A PATH with the shell and Python but no groff.
            bin_dir = work / "bin"
            bin_dir.mkdir()
            for tool in ("sh", "mktemp", "rm"):
                os.symlink(shutil.which(tool), bin_dir / tool)
            env["PATH"] = str(bin_dir)
            # This interpreter itself: a PYTHON that is a launcher script
            # would want more of PATH.
            env["PYTHON"] = sys.executable
        r = subprocess.run([str(work / "scripts/check-docs.sh"), str(work)], capture_output=True, text=True, env=env)
        shown = r.stdout + r.stderr
        how = "without groff" if roff else "with groff"
        if want is None and r.returncode != 0:
            return f"{name} ({how}): the check failed where it should pass:\n{shown}"
        if want is not None and (r.returncode == 0 or want not in shown):
            return f"{name} ({how}): want a failure saying\n  {want}\ngot status {r.returncode}:\n{shown}"
    return None


def main():
    src = pathlib.Path(sys.argv[1]).resolve()
    modes = [False, True] if shutil.which("groff") else [True]
    # The cases are separate copies: four at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        got = pool.map(lambda job: run_case(src, *job), [(case, roff) for case in CASES for roff in modes])
        faults = [f for f in got if f]
    for f in faults:
        print("FAIL:", f)
    if not faults:
        print(f"{len(CASES)} cases of the documentation check, each as it should be")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
