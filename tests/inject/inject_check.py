#!/usr/bin/env python3
"""Checks the fault injector on the probe, which makes each call it catches
in a fixed order: that a case fails the call it names and no call before
it, by kind and count or by path; that a hold stops the process before the
call, which goes on once continued; the trace of the calls that change
the file system; and the inode map.

    inject_check.py PROBE INJECTOR
"""
import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROBE, INJECTOR = (os.path.abspath(a) for a in sys.argv[1:3])

# A plan, and the steps it fails with their errno: every step before the
# last of them goes through.
CASES = [
    ("open:2:EIO", {"openat_g": "EIO"}),
    ("open@*/f:1:EACCES", {"openat_f": "EACCES"}),
    ("write:2:EIO", {"write_f": "EIO"}),              # the writes of every file counted
    ("write@*/f:2:ENOSPC", {"pwrite_f": "ENOSPC"}),   # only those of f
    ("write@*/nothing:1:EIO", {}),
    ("write@*/f:1:EIO,write:2:ENOSPC", {"write_f": "EIO"}),  # the first case that fails a call decides
    ("close@*/g:1:EIO", {"close_g": "EIO"}),
    ("close@*/f:2:EIO", {"close_f_append": "EIO"}),
    ("chmod@*/f:1:EIO", {"fchmod_f": "EIO"}),
    ("chmod:2:EROFS", {"chmod_pre": "EROFS"}),
    ("chown:1:EIO", {"fchown_f": "EIO"}),
    ("chown@*/pre:1:EIO", {"chown_pre": "EIO"}),
    ("sync:2:EIO", {"fdatasync_f": "EIO"}),
    ("sync@*/probe dir%:1:EIO", {"fsync_dir": "EIO"}),  # a directory's descriptor by its path
    ("sync:4:EIO", {"syncfs_dir": "EIO"}),
    ("stat:1:EIO", {"fstat_f": "EIO"}),
    ("stat@*/pre:2:EIO", {"statx_pre": "EIO"}),
    ("lstat:1:EIO", {"fstatat_pre_nofollow": "EIO"}),   # fstatat with AT_SYMLINK_NOFOLLOW
    ("lstat:2:EIO", {"lstat_pre": "EIO"}),
    ("lock:1:EACCES", {"lock_f": "EACCES"}),
    ("flock:1:EINTR", {"flock_dir": "EINTR"}),
    ("swap:1:EINVAL", {"swap_f_g": "EINVAL"}),
    ("rename@*/h:1:EXDEV", {"renameat_g_h": "EXDEV"}),  # either name of a rename
    ("rename@*/h:2:EIO", {"rename_h_f2": "EIO"}),
    ("unlink@*/f:1:EROFS", {"unlink_f": "EROFS"}),
    ("unlink:1:EIO+", {"unlinkat_f2": "EIO", "unlink_f": "EIO"}),
    # A case after a mark counts only once the mark has fired: the first close after f's open is f's,
    # and after a mark that never fires nothing fails.
    ("open@*/f:1:mark,>close:1:EIO", {"close_f": "EIO"}),
    ("open@*/nothing:1:mark,>close:1:EIO", {}),
    # More than two cases in a plan, and the first's count not taken by the others.
    ("write@*/f:3:EIO,lock:1:EACCES,chmod@*/pre:1:EACCES,unlink@*/f:1:EROFS",
     {"write_f_again": "EIO", "lock_f": "EACCES", "chmod_pre": "EACCES", "unlink_f": "EROFS"}),
]


def probe(dirpath, env_extra, wait=True):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PCDCONV_INJECT")}
    env.update(env_extra, LD_PRELOAD=INJECTOR)
    p = subprocess.Popen([PROBE, dirpath], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    if not wait:
        return p
    _, err = p.communicate(timeout=30)
    return p.returncode, steps_of(err)


def steps_of(err):
    out = {}
    for line in err.decode().splitlines():
        step, got, e, ino, dev = line.split()
        out[step] = (int(got), int(e), int(ino), int(dev))
    return out


def fresh(base):
    d = os.path.join(base, "probe dir%")  # bytes the trace writes %XX
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    with open(os.path.join(d, "pre"), "w") as f:
        f.write("pre\n")
    return d


def check_cases(base):
    problems = []
    for plan, fails in CASES:
        d = fresh(base)
        status, steps = probe(d, {"PCDCONV_INJECT": plan})
        if status != 0 or len(steps) < 30:
            problems.append("%s: the probe ended with %d after %d steps" % (plan, status, len(steps)))
            continue
        names = list(steps)
        last = max([names.index(s) for s in fails] + [-1])
        for i, name in enumerate(names):
            got, err = steps[name][:2]
            want = fails.get(name)
            if want and (got != -1 or err != getattr(errno, want)):
                problems.append("%s: %s gave %d (errno %d), not %s" % (plan, name, got, err, want))
            elif not want and i < last and got < 0:
                problems.append("%s: %s failed too (errno %d)" % (plan, name, err))
            elif not want and not fails and got < 0:
                problems.append("%s: %s failed (errno %d)" % (plan, name, err))
    return problems


def check_hold(base):
    d = fresh(base)
    mark = os.path.join(base, "mark")
    if os.path.exists(mark):
        os.remove(mark)
    # The hold is the second case: the mark is made for it all the same.
    p = probe(d, {"PCDCONV_INJECT": "write@*/nothing:1:EIO,swap@*/g:1:hold", "PCDCONV_INJECT_MARK": mark},
              wait=False)
    problems = []
    state = None
    for _ in range(500):
        with open("/proc/%d/stat" % p.pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        if state == "T":
            break
        time.sleep(0.01)
    if state != "T" or not os.path.exists(mark):
        problems.append("hold: the probe was not stopped (state %s), or no mark" % state)
    with open(os.path.join(d, "g")) as f:
        if f.read() != "g":
            problems.append("hold: the names were swapped before the hold")
    p.send_signal(signal.SIGCONT)
    _, err = p.communicate(timeout=30)
    steps = steps_of(err)
    if p.returncode != 0 or steps.get("swap_f_g", (-1,))[0] != 0 or steps.get("close_dir", (-1,))[0] != 0:
        problems.append("hold: once continued, exit %d, steps %s" % (p.returncode, steps))
    return problems


def check_trace(base):
    d = fresh(base)
    trace = os.path.join(base, "trace")
    status, steps = probe(d, {"PCDCONV_INJECT_TRACE": trace})
    with open(trace) as f:
        lines = [line.split() for line in f]
    for line in lines:  # open64 adds O_LARGEFILE
        if line[0] == "open" and len(line) > 2:
            line[2] = str(int(line[2]) & ~0o100000)
    pre = str(os.lstat(os.path.join(d, "pre")).st_ino)
    q = d.replace("%", "%25").replace(" ", "%20")
    f_ino = str(steps["fstat_f"][2])
    dir_ino = str(os.lstat(d).st_ino)
    g_ino = lines[0][3] if lines and len(lines[0]) > 3 else "?"
    umask = os.umask(0)
    os.umask(umask)
    made_g, made_f = str(0o640 & ~umask), str(0o644 & ~umask)
    expected = [
        ["open", q + "/g", str(os.O_WRONLY | os.O_CREAT | os.O_TRUNC), g_ino, "0", made_g],
        ["write", g_ino, "0", "1", "67", q + "/g"],
        ["open", q + "/f", str(os.O_WRONLY | os.O_CREAT | os.O_TRUNC), f_ino, "0", made_f],
        ["write", f_ino, "0", "3", "616263", q + "/f"],
        ["write", f_ino, "5", "2", "7879", q + "/f"],
        ["write", f_ino, "3", "1", "64", q + "/f"],
        ["chmod", f_ino, str(0o600), q + "/f"],
        ["chown", f_ino, "-1", "-1", q + "/f"],
        ["fsync", f_ino, "0", q + "/f"],
        ["fdatasync", f_ino, "0", q + "/f"],
        ["truncate", f_ino, "6", q + "/f"],
        ["fsync", dir_ino, "1", q],
        ["write", f_ino, "6", "1", "65", q + "/f"],  # O_APPEND: at the end
        ["rename", "2", f_ino, g_ino, q + "/f", q + "/g"],
        ["rename", "0", f_ino, "0", q + "/g", q + "/h"],
        ["rename", "0", f_ino, "0", q + "/h", q + "/f2"],
        ["chmod", pre, str(0o644), q + "/pre"],
        ["chown", pre, "-1", "-1", q + "/pre"],
        ["unlink", f_ino, "0", q + "/f2"],
        ["unlink", g_ino, "0", q + "/f"],
        ["syncfs"],
    ]
    problems = []
    if status != 0:
        problems.append("trace: the probe ended with %d" % status)
    for i in range(max(len(lines), len(expected))):
        got = lines[i] if i < len(lines) else None
        want = expected[i] if i < len(expected) else None
        if got != want:
            problems.append("trace line %d: %s, not %s" % (i + 1, got, want))
            break
    return problems


def check_map(base):
    d = fresh(base)
    real = os.lstat(os.path.join(d, "pre")).st_ino
    inomap = os.path.join(base, "inomap")
    with open(inomap, "w") as f:
        f.write("%d 4242\n12345 678\ndev 77\n" % real)
    status, steps = probe(d, {"PCDCONV_INJECT_INOMAP": inomap})
    problems = []
    for step in ("fstatat_pre", "fstatat_pre_nofollow", "statx_pre", "stat_pre", "lstat_pre"):
        if steps.get(step, (0, 0, 0, 0))[2:] != (4242, 77):
            problems.append("inode map: %s said %s, not inode 4242 on device 77" % (step, steps.get(step)))
    if steps.get("fstat_f", (0, 0, 0, 0))[2] in (4242, 678, real):
        problems.append("inode map: a file not in the map said %s" % (steps.get("fstat_f"),))
    # Without a device in the map, the device is the file's own.
    with open(inomap, "w") as f:
        f.write("%d 4242\n" % real)
    status, steps = probe(fresh(base), {"PCDCONV_INJECT_INOMAP": inomap})
    dev = os.lstat(os.path.join(d, "pre")).st_dev
    for step in ("fstatat_pre", "statx_pre", "lstat_pre"):
        if steps.get(step, (0, 0, 0, 0))[3] != dev:
            problems.append("inode map without a device: %s said %s, not device %d" % (step, steps.get(step), dev))
    return problems


def main():
    base = tempfile.mkdtemp(prefix="pcdconv-inject-")
    try:
        problems = check_cases(base) + check_hold(base) + check_trace(base) + check_map(base)
        print("%d cases, a hold, the trace, the inode map: %d problems" % (len(CASES), len(problems)))
        for p in problems:
            print("FAIL", p)
        return 1 if problems else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


sys.exit(main())
