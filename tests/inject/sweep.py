#!/usr/bin/env python3
"""Fails every call of the given kinds in turn, in runs of the program on the
shipped sample, with the fault injector loaded, and checks what each run and
the run after it leave in result.

    sweep.py PROGRAM INJECTOR SAMPLE_DIR [--from=START] KIND...

First a normal run counts each kind's calls, from the same starting result
as the faulted runs: a complete earlier edition in which every output
differs from the new one. With --from, that edition with step 1 cut at its
20th exchange by a kill: the record of the cut pass left as it is (cut),
which each faulted run must finish first by rolling forward; the same with
the last new file zeroed (cut-damaged), which the recovery puts back; cut
where names cannot be exchanged, as the 20th earlier file steps aside
(cut-moving); or in doubt: made writable by the group (doubted-group), or
given a second link (doubted-link). Whatever a run then does,
each step is whole at its final names or among that record's files, and
after exit 0 the record and its files are gone. With --from=waiting, every
run finds result's lock held once: the directory cannot be locked (ENOLCK)
and the record lock on its lock file is refused once as held (EACCES), so
that the run makes the lock file, waits (its sleeps made instant), looks
for the holder and tries again. Then for every kind and every call N: the call
fails with EIO; for swap, rename and unlink it fails with EROFS from N on;
read and write return half of what was asked; and the process is killed
there. Each faulted run is followed by a run without its address file,
which only finishes what the faulted run left and sweeps.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import outputs_list
import work_dirs

PROGRAM, INJECTOR, SAMPLE = (os.path.abspath(a) for a in sys.argv[1:4])
KINDS = sys.argv[4:]
START = "earlier"
if KINDS and KINDS[0].startswith("--from="):
    START = KINDS.pop(0)[len("--from="):]
NO_EXCHANGE = "swap:1:EINVAL+"
# Cases after the swept one in every run's plan, and the environment they need.
BASE, BASE_ENV = ("flock:1:ENOLCK+,lock:1:EACCES", {"PCDCONV_INJECT_CLOCK": "fast"}) if START == "waiting" else ("", {})
STEPS = outputs_list.by_step()  # each step's outputs
DOUBTED = set()  # with --from: the doubted record's name and the names it gives


def run(work, env_extra):
    env = dict(os.environ)
    for k in ("PCDCONV_INJECT", "PCDCONV_INJECT_COUNT", "PCDCONV_INJECT_MARK", "PCDCONV_INJECT_CLOCK", "LD_PRELOAD"):
        env.pop(k, None)
    env.update(env_extra)
    p = subprocess.run([PROGRAM], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return p.returncode, p.stdout, p.stderr.decode("latin-1")


# The file a run locks where result itself cannot be locked: it stays.
LOCK_FILE = ".pcdconv.lock"


def result_of(work):
    out = {}
    for name in os.listdir(os.path.join(work, "result")):
        if name == LOCK_FILE:
            continue
        with open(os.path.join(work, "result", name), "rb") as f:
            out[name] = f.read()
    return out


def fresh(base, old):
    return work_dirs.fresh(SAMPLE, base, old)


def fewer_calls(counts_file, kind, n):
    """A run that made fewer than n calls of kind, as the system's list of
    locks, which a waiting run reads, is shorter than when the calls were
    counted: no fault there to deliver. Only runs that wait read it."""
    if START != "waiting" or not os.path.exists(counts_file):
        return False
    with open(counts_file) as f:
        counts = {k: int(c) for k, c in (line.split() for line in f)}
    return counts.get(kind, 0) < n


def whole_among_doubted(files, edition, names):
    """Every file of names of edition at its final name or among the doubted record's files."""
    kept = [files[n] for n in DOUBTED if n in files]
    return all(files.get(n) == edition[n] or edition[n] in kept for n in names)


def editions_problems(files, new, old):
    """What is wrong with result: a file of neither edition, a step of two
    (unless, from a doubted record, a whole edition of it is among its files)."""
    visible = {n: d for n, d in files.items() if not n.startswith(".")}
    problems = []
    if set(visible) - set(new):
        problems.append("unexpected names: %s" % sorted(set(visible) - set(new)))
    for name in new:
        if name not in visible:
            problems.append("%s missing" % name)
        elif visible[name] not in (new[name], old[name]):
            problems.append("%s is of neither edition (%d bytes)" % (name, len(visible[name])))
    if problems:
        return problems
    for step, names in STEPS.items():
        if len({visible[n] == new[n] for n in names}) > 1 and not (
                whole_among_doubted(files, new, names) or whole_among_doubted(files, old, names)):
            problems.append("step %d's files are of two editions: %d new" %
                            (step, sum(visible[n] == new[n] for n in names)))
    # SHA256SUMS passes only over the whole set of one run.
    if work_dirs.manifest_passes(visible, new) and len({visible[n] == new[n] for n in new}) > 1:
        problems.append("SHA256SUMS passes over files of two editions")
    return problems


def main():
    started = time.time()
    base = tempfile.mkdtemp(prefix="pcdconv-sweep-")
    try:
        # The new edition, and an earlier one that differs in every file.
        work = fresh(base, {})
        status, _, err = run(work, {})
        assert status == 0, err
        new = result_of(work)
        assert sorted(new) == sorted(n for names in STEPS.values() for n in names), sorted(new)
        assert work_dirs.manifest_passes(new, new), sorted(new)
        old = work_dirs.with_manifest({n: b"earlier edition\r\n" + d for n, d in new.items()})

        # The start of every run: the earlier edition, or that edition cut
        # in step 1's pass as START says.
        def cut():
            work = fresh(base, old)
            # Killed at the 20th exchange; where names cannot be exchanged, as its 20th earlier file steps aside.
            kill = NO_EXCHANGE + ",rename:39:kill" if START == "cut-moving" else "swap:20:kill"
            status, _, err = run(work, {"LD_PRELOAD": INJECTOR, "PCDCONV_INJECT": kill})
            assert status == -signal.SIGKILL, (status, err)
            records = [n for n in os.listdir(os.path.join(work, "result")) if n.endswith(".pass")]
            assert len(records) == 1, records
            with open(os.path.join(work, "result", records[0])) as f:
                lines = [l.split("\t") for l in f.read().splitlines()[1:-1]]
            if START == "cut-damaged":
                # The last file's new file, not yet in place, zeroed where its bytes never reached the disk.
                path = os.path.join(work, "result", lines[-1][1])
                size = os.path.getsize(path)
                with open(path, "wb") as f:
                    f.write(b"\0" * size)
            if START.startswith("doubted"):
                DOUBTED.add(records[0])
                for line in lines:
                    DOUBTED.update(line[1:3])
            return work, records[0]

        # A damaged new file is known as such by its inode number alone: that
        # start is made anew for each run; the others are copies of one.
        template = None
        if START not in ("earlier", "waiting", "cut-damaged"):
            template, cut_record = cut()

        def start():
            if START == "cut-damaged":
                return cut()[0]
            if template is None:
                return fresh(base, old)
            work = fresh(base, {})
            shutil.rmtree(os.path.join(work, "result"))
            shutil.copytree(os.path.join(template, "result"), os.path.join(work, "result"))
            record = os.path.join(work, "result", cut_record)
            if START in ("cut", "cut-moving"):
                pass
            elif START == "doubted-group":
                os.chmod(record, 0o620)
            elif START == "doubted-link":
                os.link(record, os.path.join(work, "a-second-link-to-the-record"))
            else:
                raise SystemExit("sweep.py: no such start: %s" % START)
            return work

        # With every earlier file there, names are always swapped: the
        # renames are swept on a file system without the exchange (EINVAL).
        def counted(setting):
            work = start()
            counts_file = os.path.join(base, "counts")
            env = {"LD_PRELOAD": INJECTOR, "PCDCONV_INJECT_COUNT": counts_file, **BASE_ENV}
            plan = ",".join(p for p in ("write:999999:EIO", setting, BASE) if p)
            if plan != "write:999999:EIO":
                env["PCDCONV_INJECT"] = plan
            status, _, err = run(work, env)
            assert status == 0 and result_of(work) == new, err
            with open(counts_file) as f:
                counts = {k: int(n) for k, n in (line.split() for line in f)}
            shutil.rmtree(work)
            return counts

        counts = counted("")
        if "rename" in KINDS:
            counts["rename"] = counted(NO_EXCHANGE)["rename"]

        failures = []
        runs = 0
        for kind in KINDS:
            if counts.get(kind, 0) == 0:
                failures.append("%s: a normal run makes no such call: the injector catches nothing" % kind)
                continue
            actions = ["EIO", "kill"]
            if kind in ("swap", "rename", "unlink"):
                actions.append("EROFS+")
            if kind in ("read", "write"):
                actions.append("short")
            for n in range(1, counts[kind] + 1):
                if START == "waiting" and (kind, n) in (("flock", 1), ("lock", 1)):
                    continue  # the base plan's own
                for action in actions:
                    case = "%s:%d:%s" % (kind, n, action)
                    work = start()
                    mark = os.path.join(base, "mark")
                    if os.path.exists(mark):
                        os.remove(mark)
                    plan = ",".join(p for p in (case, NO_EXCHANGE if kind == "rename" else "", BASE) if p)
                    counts_file = os.path.join(base, "counts-of-the-run")
                    if os.path.exists(counts_file):
                        os.remove(counts_file)
                    status, out, err = run(work, {"LD_PRELOAD": INJECTOR, "PCDCONV_INJECT": plan,
                                                  "PCDCONV_INJECT_MARK": mark, "PCDCONV_INJECT_COUNT": counts_file,
                                                  **BASE_ENV})
                    runs += 1
                    said = [l for l in err.splitlines() if l]
                    problems = []
                    if not os.path.exists(mark) and not fewer_calls(counts_file, kind, n):
                        problems.append("the fault was never delivered")
                    files = result_of(work)
                    if status == -signal.SIGKILL and action == "kill":
                        pass  # what it left is checked after the next run
                    elif status == -signal.SIGABRT and kind == "alloc":
                        pass  # no memory: the runtime ends the process
                    elif status == 0:
                        if {n: files.get(n) for n in new} != new:
                            problems.append("exit 0 with outputs that are not the new edition")
                        left = [n for n in files if n.startswith(".")]
                        if left and not any("cannot remove the" in l for l in said):
                            problems.append("exit 0 leaving %s unsaid" % left)
                    elif status == 1:
                        if not any(l.startswith("pcdconv: ") for l in said):
                            problems.append("exit 1 without a message")
                        left_for_next = any("the next run finishes the replace" in l for l in said)
                        # From a cut pass, a recovery that could not finish leaves its record for the next run.
                        left_for_next = left_for_next or (START.startswith("cut") and
                                                          any(n.endswith(".pass") for n in files))
                        if not left_for_next:  # else what it left is checked after the next run
                            problems += editions_problems(files, new, old)
                    else:
                        problems.append("exit status %d" % status)
                    if status != -signal.SIGABRT and any(not l.startswith("pcdconv: ") for l in said):
                        problems.append("standard error holds a line that is no diagnostic")
                    # The run after it: no address file, so it does nothing but finish and sweep.
                    for name in os.listdir(work):
                        if name.upper() == "KEN_ALL.CSV":
                            os.remove(os.path.join(work, name))
                    status2, _, err2 = run(work, {})
                    runs += 1
                    if status2 != 1 or "ken_all.csv" not in err2:
                        problems.append("the next run: exit %d, %r" % (status2, err2))
                    files = result_of(work)
                    # From a doubted record, the record and its files stay until a run puts a whole edition in place.
                    hidden = sorted(n for n in files if n.startswith(".") and n not in DOUBTED)
                    if hidden:
                        problems.append("left after the next run: %s" % hidden)
                    problems += editions_problems(files, new, old)
                    if problems:
                        failures.append("%s: %s\n    run: exit %d, %r\n    next: %r" %
                                        (case, "; ".join(problems), status, err, err2))
                    shutil.rmtree(work)
        print("%d runs from %s, kinds %s, counts %s, %.1f s" %
              (runs, START, " ".join(KINDS), " ".join("%s=%d" % (k, counts.get(k, 0)) for k in KINDS), time.time() - started))
        for f in failures[:40]:
            print("FAIL", f)
        if failures:
            print("%d failing cases" % len(failures))
            return 1
        return 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


sys.exit(main())
