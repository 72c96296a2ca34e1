#!/usr/bin/env python3
"""Builds the states a power cut can leave in result at every call of a run
of the program, and checks what the next runs make of each.

    powercut.py PROGRAM INJECTOR SAMPLE_DIR MODEL [no-exchange] [doubted]
    powercut.py PROGRAM INJECTOR SAMPLE_DIR kill [no-exchange] [doubted]
    powercut.py PROGRAM INJECTOR SAMPLE_DIR models

The starting point is the fault sweep's: the shipped sample as the new
edition, and in result a complete earlier edition in which every output
differs. A recorded run, with the fault injector's trace on, goes from it
to exit 0. At every boundary between its traced calls (before the first,
between each, after the last) the states a power cut may leave are rebuilt
in a fresh result from the starting files, the traced calls replayed under
the model. Directory operations are the creation of a file, a rename or an
exchange of names, an unlink; an fsync or fdatasync of a file makes its
data and size durable, not its name; one of result makes every directory
operation before it durable; syncfs makes everything durable.

  synced    every directory operation kept, in order, and every write
            durable: what a kill -9 leaves. Its replay is checked against
            the program killed before each traced call
  ordered   every directory operation kept, in order; the files with data
            not synced lose it all alike, cut to what was synced (a new
            file: empty), cut to half of the part not synced, or zeroed
            (every byte written since the sync, to the file's full size);
            and once more each file its own way, or none (a seeded choice)
  ext4      as ordered, but a rename over an existing name (not an
            exchange, not a rename to a new name) first makes the renamed
            file's data durable
  reorder   the directory operations since result's last fsync: none of
            them kept, half, all but the last, and two other orders that
            keep each name's own operations in order, each cut at a seeded
            point; with each, one of the data losses above. The states with
            every directory operation in order are the ordered model's: here
            one loss of data with them

The seeded choices depend on the count of calls that changed a file's data
or a name, so that a call that changes neither (a chmod) draws the same
ones, and are the same in every run. The rebuilt files have new inode
numbers: the injector's inode map makes the program see the numbers of the
recorded run, which its record of the pass names. Each distinct state (its
names, contents and inode numbers) is run once: the program with no inputs
(it can only finish an earlier replace and sweep), then with the new
inputs. After the first: each step's final names all of one edition, none
of neither, and a step that had a whole edition under any names before it
has one whole edition at its final names after it. The state after exit 0
has the new edition whole at its final names before any run. After the
second: exit 0, the new edition exactly, in files of the earlier files'
mode (0640), nothing hidden left but a lock file. Files keep their mode in
every model as soon as it is set. Six of the states that passed and whose
first run changed result are checked again at 24 calls of that run, evenly
spread (one level down).

no-exchange runs everything on a file system without the exchange of names
(the sweep's swap:1:EINVAL+).

doubted starts from that earlier edition with step 1 cut at its 20th
exchange by a kill, the cut pass's record made writable by the group: no
run moves what it names until a run puts a whole new edition in place, so
while it stands a step may be mixed at its final names if a whole edition
is among its files; after exit 0 it and its files are gone.

kill is no power cut: the run is killed at each call of each pass (from its
record's creation to its removal), and the next run without inputs goes on
(a) with every device number changed by the inode map: each step one whole
edition after it; (b) on a copy of result in new files, with no map: the
recovery cannot know the files then and may stop, but never mixes the
editions, nor removes the only whole copy of one.

models checks the models' rules and the checks of result on small cases.
"""
import collections
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import outputs_list
import work_dirs

PROGRAM, INJECTOR, SAMPLE = (os.path.abspath(a) for a in sys.argv[1:4])
MODEL = sys.argv[4]
NO_EXCHANGE = "swap:1:EINVAL+" if "no-exchange" in sys.argv[5:] else ""
# From a step 1 cut at its 20th exchange, the cut pass's record in doubt
# (writable by the group): the record and the names it gives.
DOUBTED_START = "doubted" in sys.argv[5:]
DOUBTED = set()
MODELS = ("synced", "ordered", "ext4", "reorder")
RENAME_NOREPLACE, RENAME_EXCHANGE = 1, 2
O_CREAT, O_TRUNC = 0o100, 0o1000
JOBS = 2
EARLIER_MODE = 0o640  # the earlier edition's files' mode, which the new ones keep
NESTED_RUNS = 6      # first runs of states whose crash points are checked too
NESTED_POINTS = 24   # crash points of each such run
REORDERINGS = 2      # other orders of the directory operations at a crash point
MIXES = 1            # states with each unsynced file losing its data its own way
INJECT_VARS = ("PCDCONV_INJECT", "PCDCONV_INJECT_COUNT", "PCDCONV_INJECT_MARK", "PCDCONV_INJECT_TRACE",
               "PCDCONV_INJECT_INOMAP", "LD_PRELOAD")


def run(work, env_extra, inject=""):
    env = {k: v for k, v in os.environ.items() if k not in INJECT_VARS}
    env.update(env_extra)
    plan = ",".join(p for p in (inject, NO_EXCHANGE) if p)
    if plan:
        env["PCDCONV_INJECT"] = plan
    if plan or env_extra:
        env["LD_PRELOAD"] = INJECTOR
    p = subprocess.run([PROGRAM], cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return p.returncode, p.stderr.decode("latin-1")


def modes_in(result):
    return {name: os.lstat(os.path.join(result, name)).st_mode & 0o7777 for name in os.listdir(result)}


def files_in(result):
    out = {}
    for name in os.listdir(result):
        with open(os.path.join(result, name), "rb") as f:
            out[name] = f.read()
    return out


# The trace.

def unquoted(field):
    if field == "%00":
        return None
    return os.fsdecode(re.sub(rb"%([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), field.encode()))


def read_trace(path):
    """The trace's calls, as tuples that start with the call's name."""
    calls = []
    if not os.path.exists(path):
        return calls
    with open(path) as f:
        for line in f:
            w = line.split()
            op = w[0]
            if op == "open":
                calls.append((op, unquoted(w[1]), int(w[2]), int(w[3]), int(w[4]), int(w[5])))
            elif op == "write":
                data = b"" if w[4] == "-" else bytes.fromhex(w[4])
                assert len(data) == int(w[3]), line[:80]
                calls.append((op, int(w[1]), int(w[2]), data, unquoted(w[5])))
            elif op == "truncate":
                calls.append((op, int(w[1]), int(w[2]), unquoted(w[3])))
            elif op in ("fsync", "fdatasync"):
                calls.append(("fsync", int(w[1]), int(w[2]), unquoted(w[3])))
            elif op == "syncfs":
                calls.append((op,))
            elif op == "rename":
                calls.append((op, int(w[1]), int(w[2]), int(w[3]), unquoted(w[4]), unquoted(w[5])))
            elif op == "unlink":
                calls.append((op, int(w[1]), int(w[2]), unquoted(w[3])))
            elif op == "chmod":
                calls.append((op, int(w[1]), int(w[2]), unquoted(w[3])))
            elif op == "chown":
                calls.append((op, int(w[1]), unquoted(w[-1])))
            else:
                raise SystemExit("unknown call in the trace: %r" % line[:80])
    return calls


def said(call):
    """A call in a few words, for a failure's report."""
    if call is None:
        return "before the first call"
    if call[0] == "write":
        return "write %d bytes at %d of %s" % (len(call[3]), call[2], call[4])
    return " ".join(str(x) for x in call)


# The model: files by identity (the inode number the program sees), names
# in result, and what of both is durable.

class Disk:
    def __init__(self, names, contents, modes):
        self.names = dict(names)              # name -> id, every directory operation applied
        self.durable_names = dict(names)      # as of result's last fsync
        self.pending = []                     # directory operations since then: (op, indices of those before it)
        self.last_op_on = {}                  # name -> index in pending of its last operation
        self.data = {i: bytearray(c) for i, c in contents.items()}
        self.synced = {i: bytes(c) for i, c in contents.items()}
        self.mode = dict(modes)  # id -> permission bits, kept as soon as they are set
        # Each file's number in the order it was met: the same in every run, unlike its inode number.
        self.serial = {}
        for name in sorted(names):
            self.met(names[name])
        # The calls replayed that changed a file's data or a name: the seed
        # of the choices, the same after a chmod, and in every run, whatever
        # its process and inode numbers.
        self.changes = 0

    def met(self, fid):
        return self.serial.setdefault(fid, len(self.serial))

    def dir_op(self, op, touched):
        preds = {self.last_op_on[n] for n in touched if n in self.last_op_on}
        for n in touched:
            self.last_op_on[n] = len(self.pending)
        self.pending.append((op, preds))
        apply_op(self.names, op)

    def dir_synced(self):
        self.durable_names = dict(self.names)
        self.pending = []
        self.last_op_on = {}

    def replay(self, call, name_of, id_of, model):
        op = call[0]
        if op == "chmod":
            self.mode[id_of(call[1])] = call[2]
        if op in ("chmod", "chown"):
            return
        self.changes += 1
        if op == "open":
            name, fid = name_of(call[1]), id_of(call[3])
            if name is None:
                return
            self.met(fid)
            if self.names.get(name) != fid:
                self.mode[fid] = call[5]
                self.data[fid] = bytearray()
                self.synced[fid] = b""
                self.dir_op(("create", name, fid), (name,))
            if call[2] & O_TRUNC:
                del self.data[fid][:]
        elif op == "write":
            fid, off, data = id_of(call[1]), call[2], call[3]
            self.met(fid)
            d = self.data.setdefault(fid, bytearray())
            self.synced.setdefault(fid, b"")
            if len(d) < off:
                d.extend(bytes(off - len(d)))
            d[off:off + len(data)] = data
        elif op == "truncate":
            fid = id_of(call[1])
            d = self.data.setdefault(fid, bytearray())
            d[call[2]:] = b""
            d.extend(bytes(call[2] - len(d)))
        elif op == "fsync":
            fid, is_dir = id_of(call[1]), call[2]
            if is_dir:
                if call[3] and name_of(call[3] + "/x") is not None:  # result itself
                    self.dir_synced()
            elif fid in self.data:
                self.synced[fid] = bytes(self.data[fid])
        elif op == "syncfs":
            for fid, d in self.data.items():
                self.synced[fid] = bytes(d)
            self.dir_synced()
        elif op == "rename":
            flags, a, b = call[1], name_of(call[4]), name_of(call[5])
            if a is None or b is None:
                return
            if model == "ext4" and not flags & (RENAME_EXCHANGE | RENAME_NOREPLACE) and b in self.names:
                fid = self.names.get(a)
                if fid in self.data:
                    self.synced[fid] = bytes(self.data[fid])
            self.dir_op(("rename", a, b, flags), (a, b))
        elif op == "unlink":
            name = name_of(call[3])
            if name is not None:
                self.dir_op(("unlink", name), (name,))

    def unsynced(self, names):
        return sorted({fid for fid in names.values() if bytes(self.data.get(fid, b"")) != self.synced.get(fid, b"")},
                      key=self.met)

    def contents(self, names, loss):
        """The files at names, each unsynced file losing its data as loss says."""
        out = {}
        for name, fid in names.items():
            data, synced = bytes(self.data.get(fid, b"")), self.synced.get(fid, b"")
            how = loss.get(fid, "kept")
            if how == "cut":
                data = synced
            elif how == "half":
                data = data[:len(synced) + max(0, len(data) - len(synced)) // 2]
            elif how == "zero":  # every byte written since the sync a zero
                data = bytes(c if i < len(synced) and synced[i] == c else 0 for i, c in enumerate(data))
            out[name] = (fid, data, self.mode.get(fid, 0o644))
        return out


def apply_op(names, op):
    if op[0] == "create":
        names[op[1]] = op[2]
    elif op[0] == "unlink":
        names.pop(op[1], None)
    elif op[0] == "rename":
        _, a, b, flags = op
        if a not in names:
            return
        if flags & RENAME_EXCHANGE:
            if b in names:
                names[a], names[b] = names[b], names[a]
        else:
            names[b] = names.pop(a)


def reordered(disk, rng):
    """The names with the pending directory operations in another order
    that keeps each name's own in order, a random part of them lost from the end."""
    n = len(disk.pending)
    waiting = [len(preds) for _, preds in disk.pending]
    after = collections.defaultdict(list)
    for j, (_, preds) in enumerate(disk.pending):
        for i in preds:
            after[i].append(j)
    ready = [j for j in range(n) if waiting[j] == 0]
    order = []
    while ready:
        j = ready.pop(rng.randrange(len(ready)))
        order.append(j)
        for k in after[j]:
            waiting[k] -= 1
            if waiting[k] == 0:
                ready.append(k)
    names = dict(disk.durable_names)
    for j in order[:rng.randrange(n + 1)]:
        apply_op(names, disk.pending[j][0])
    return names


def states_at(disk, model, rng):
    """The states a power cut can leave now: (how, {name: (id, data)})."""
    if model == "synced":
        return [("nothing lost", disk.contents(disk.names, {}))]
    dirs = [("in order", disk.names)]
    in_order_losses = model != "reorder" or not disk.pending  # else they are the ordered model's
    if model == "reorder" and disk.pending:
        n = len(disk.pending)
        for keep in sorted({0, n // 2, n - 1}):
            names = dict(disk.durable_names)
            for op, _ in disk.pending[:keep]:
                apply_op(names, op)
            dirs.append(("%d of %d directory operations" % (keep, n), names))
        dirs += [("reordered %d" % i, reordered(disk, rng)) for i in range(REORDERINGS)]
    out = []
    for how_dir, names in dirs:
        lost = disk.unsynced(names)
        losses = [("all " + m, {f: m for f in lost}) for m in ("cut", "half", "zero")]
        losses += [("mixed %d" % i, {f: rng.choice(("kept", "cut", "half", "zero")) for f in lost})
                   for i in range(MIXES)]
        if not lost:
            losses = [("nothing unsynced", {})]
        elif how_dir != "in order" or not in_order_losses:
            losses = [rng.choice(losses)]  # bounded: one loss with each other order
        out += [(how_dir + ", " + how_loss, disk.contents(names, loss)) for how_loss, loss in losses]
    return out


def state_key(state):
    """The state's names, contents and identities: what the program can see of it."""
    h = hashlib.sha1()
    for name in sorted(state):
        fid, data, mode = state[name]
        h.update(b"%s\0%d\0%o\0%d\0%s" % (name.encode(), fid, mode, len(data), data))
    return h.hexdigest()


# The editions.

class Editions:
    def __init__(self, new, old, steps):
        """The new and the earlier edition (name: bytes), and each step's names."""
        self.new, self.old = new, old
        self.steps = {"step %d" % step: names for step, names in steps.items()}

    def whole_anywhere(self, files, step):
        """The editions of step whose every file is in files, under any name."""
        have = collections.Counter(files.values())
        out = []
        for label, ed in (("new", self.new), ("earlier", self.old)):
            need = collections.Counter(ed[n] for n in self.steps[step])
            if all(have[c] >= k for c, k in need.items()):
                out.append(label)
        return out

    def whole_with_doubted(self, files, step):
        """An edition of step whole at its final names and among the doubted record's files."""
        kept = [files[n] for n in DOUBTED if n in files]
        return any(all(files.get(n) == ed[n] or ed[n] in kept for n in self.steps[step]) for ed in (self.new, self.old))

    def edition_of(self, name, data):
        return "new" if data == self.new[name] else "earlier" if data == self.old[name] else None

    def at_final(self, files, step):
        """The editions of the step's files at their final names; None for one of neither."""
        return [self.edition_of(n, files[n]) for n in self.steps[step] if n in files]

    def problems(self, before, after, whole_kept=True):
        """What is wrong with after, result after a run that found before."""
        out = []
        # While the doubted record stands, nothing it names has moved: its step may be mixed at the final names.
        doubted = any(n in DOUBTED and n.endswith(".pass") for n in after)
        extra = sorted(n for n in after if not n.startswith(".") and n not in self.new)
        if extra:
            out.append("unexpected names: %s" % extra)
        # SHA256SUMS passes only over the whole set of one run.
        if work_dirs.manifest_passes(after, self.new) and len({self.edition_of(n, after[n]) for n in self.new}) > 1:
            out.append("SHA256SUMS passes over files of two editions")
        for step, names in self.steps.items():
            eds = self.at_final(after, step)
            neither = [n for n in names if n in after and self.edition_of(n, after[n]) is None]
            if neither:
                out.append("%s: %d of neither edition (%s, %d bytes)" %
                           (step, len(neither), neither[0], len(after[neither[0]])))
            elif len(set(eds)) > 1 and not (doubted and self.whole_with_doubted(after, step)):
                out.append("%s: two editions, %d new, %d earlier" % (step, eds.count("new"), eds.count("earlier")))
            had = self.whole_anywhere(before, step)
            if not had:
                continue
            if whole_kept and not doubted:
                if len(eds) < len(names) or len(set(eds)) != 1:
                    out.append("%s: a whole %s edition before, not after at the final names (%d of %d there)" %
                               (step, had[0], len(eds), len(names)))
            elif not self.whole_anywhere(after, step):
                out.append("%s: the only whole %s edition removed" % (step, had[0]))
        return out


# One state: rebuilt, then the two runs.

# The earlier files' modification times in the recorded run, by their ids:
# a rebuilt earlier file gets its own back, as the record notes it.
START_MTIMES = {}

def check_state(base, ed, state, trace_first):
    """Problems with a state's runs, and the first run's trace and map when it changed result."""
    work = tempfile.mkdtemp(dir=base)
    result = os.path.join(work, "result")
    os.mkdir(result)
    seen = {}  # real inode of a rebuilt file -> the id the program is to see
    for name, (fid, data, mode) in state.items():
        with open(os.path.join(result, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(result, name), mode)
        if fid in START_MTIMES:  # an earlier file, known by its modification time too
            os.utime(os.path.join(result, name), ns=(START_MTIMES[fid], START_MTIMES[fid]))
        seen[os.lstat(os.path.join(result, name)).st_ino] = fid
    inomap = os.path.join(work, "inomap")
    with open(inomap, "w") as f:
        f.writelines("%d %d\n" % kv for kv in seen.items())
    before = {name: data for name, (_, data, _) in state.items()}
    problems = []
    trace = os.path.join(work, "trace")
    env = {"PCDCONV_INJECT_INOMAP": inomap}
    if trace_first:
        env["PCDCONV_INJECT_TRACE"] = trace
    status, err = run(work, env)
    after = files_in(result)
    if status not in (0, 1) or any(not l.startswith("pcdconv: ") for l in err.splitlines() if l):
        problems.append("the run without inputs: exit %d, %r" % (status, err[-300:]))
    problems += ed.problems(before, after)
    calls = read_trace(trace) if trace_first else []
    for name in os.listdir(SAMPLE):
        shutil.copy(os.path.join(SAMPLE, name), work)
    status2, err2 = run(work, {"PCDCONV_INJECT_INOMAP": inomap})
    final = files_in(result)
    if status2 != 0:
        problems.append("the run after it: exit %d, %r" % (status2, err2[-300:]))
    elif {n: d for n, d in final.items() if n != ".pcdconv.lock"} != ed.new:
        problems.append("the run after it: exit 0 without the new edition exactly (%s)" %
                        sorted(n for n in final if final.get(n) != ed.new.get(n)))
    else:
        modes = modes_in(result)
        lost = sorted(n for n in ed.new if modes[n] != EARLIER_MODE)
        if lost:  # a replaced file keeps its mode
            problems.append("the run after it: %d files without the earlier files' mode (%s %o)" %
                            (len(lost), lost[0], modes[lost[0]]))
    nested = None
    if calls:
        nested = (calls, {name: fid for name, (fid, _, _) in state.items()},
                  {fid: data for fid, data, _ in state.values()}, {fid: mode for fid, _, mode in state.values()},
                  seen, result)
    shutil.rmtree(work)
    return problems, err[-300:], nested


def crash_states(calls, start, name_of, id_of, model, seed, points=None):
    """Every crash point's states, from start (names, contents and modes by
    id): (point, call before it, how, state)."""
    disk = Disk(*start)
    chosen = set(range(len(calls) + 1)) if points is None else set(points)
    out = []
    for c in range(len(calls) + 1):
        if c > 0:
            disk.replay(calls[c - 1], name_of, id_of, model)
        if c in chosen:
            rng = random.Random("%s:%s:%d" % (seed, model, disk.changes))
            for how, state in states_at(disk, model, rng):
                out.append((c, calls[c - 1] if c else None, how, state))
    return out


def names_in_result(work):
    result = os.path.normpath(os.path.join(work, "result"))

    def name_of(path):
        if path is None:
            return None
        p = os.path.normpath(os.path.join(work, path))
        return os.path.basename(p) if os.path.dirname(p) == result else None
    return name_of


def fresh(base, old):
    return work_dirs.fresh(SAMPLE, base, old, EARLIER_MODE)


def editions(base):
    work = fresh(base, {})
    status, err = run(work, {})
    assert status == 0, err
    new = files_in(os.path.join(work, "result"))
    steps = outputs_list.by_step()
    assert sorted(new) == sorted(n for names in steps.values() for n in names), sorted(new)
    assert work_dirs.manifest_passes(new, new), sorted(new)
    shutil.rmtree(work)
    return Editions(new, work_dirs.with_manifest({n: b"earlier edition\r\n" + d for n, d in new.items()}), steps)


def power_cut(base, ed):
    started = time.time()
    calls, start, expected, _, work = record(base, ed)
    points = crash_states(calls, start, names_in_result(work), lambda ino: ino, MODEL, "run")
    failures = []
    kinds = collections.Counter()  # the problems found, by what they say less their numbers
    firsts = []
    seen_keys = set()
    pool = concurrent.futures.ThreadPoolExecutor(JOBS)

    def failed(label, c, call, how, problems, err=""):
        text = "%s, crash at call %d (after %s), %s:\n    %s" % (label, c, said(call)[:120], how,
                                                               "\n    ".join(problems))
        failures.append(text + ("\n    the run without inputs said %r" % err if err else ""))
        for p in problems:
            kind = re.sub(r"[0-9]+ (of|new|earlier)", r"N \1", re.sub(r" \(.*", "", p))[:100]
            if kind not in kinds and len(failures) - 1 not in firsts:
                firsts.append(len(failures) - 1)  # the first failure of each kind is shown first
            kinds[kind] += 1

    def run_all(points, label, trace_first):
        jobs = []
        for c, call, how, state in points:
            if label == "run" and c == len(calls):
                files = {n: d for n, (_, d, _) in state.items()}
                if {n: files.get(n) for n in ed.new} != ed.new:  # the promise of exit 0
                    failed(label, c, call, how, ["after exit 0 the new edition is not whole at its final names"])
            key = state_key(state)
            if key in seen_keys:
                continue
            seen_keys.add(key)
            jobs.append(((c, call, how), pool.submit(check_state, base, ed, state, trace_first)))
        nested = []
        for (c, call, how), job in jobs:
            problems, err, n = job.result()
            if problems:
                failed(label, c, call, how, problems, err)
            elif n:  # a state that failed already tells nothing new one level down
                nested.append(n)
        return len(jobs), nested

    n_states, nested = run_all(points, "run", True)
    n_points = len(calls) + 1
    # One level down: crash points inside the recovery of a sample of the
    # states that passed.
    rng = random.Random("nested:" + MODEL)
    for calls2, names2, contents2, modes2, seen, result in rng.sample(nested, min(NESTED_RUNS, len(nested))):
        step = max(1, (len(calls2) + 1) // NESTED_POINTS)
        chosen = sorted(set(range(0, len(calls2) + 1, step)) | {len(calls2)})
        points2 = crash_states(calls2, (names2, contents2, modes2), names_in_result(os.path.dirname(result)),
                               lambda ino: seen.get(ino, ino), MODEL, "recovery", chosen)
        n_points += len(chosen)
        k, _ = run_all(points2, "recovery of a state", False)
        n_states += k
    if MODEL == "synced":
        # The replay itself checked: a kill -9 before each call leaves what it says.
        def one(i):
            work, problem = killed_at(base, ed, calls, i, expected[i])
            shutil.rmtree(work)
            return problem
        failures += [p for p in pool.map(one, [i for i in range(len(calls)) if kind_of(calls[i])]) if p]
    pool.shutdown()
    print("model %s%s: %d calls traced, %d crash points (%d in the recovery of %d states), %d distinct states, "
          "%d failing, %.1f s" % (MODEL, " (no exchange)" if NO_EXCHANGE else "", len(calls), n_points,
                                  n_points - len(calls) - 1, min(NESTED_RUNS, len(nested)), n_states, len(failures),
                                  time.time() - started))
    for what, n in kinds.most_common(12):
        print("  %5d  %s" % (n, what))
    if n_states == 0:
        failures.append("the model built no state")
    return [failures[i] for i in firsts] + [f for i, f in enumerate(failures) if i not in set(firsts)]


KIND_OF = {"open": "open", "write": "write", "fsync": "sync", "syncfs": "sync", "chmod": "chmod", "chown": "chown",
           "unlink": "unlink", "truncate": None}


def kind_of(call):
    """The injector's kind for a traced call."""
    if call[0] == "rename":
        return "swap" if call[1] & RENAME_EXCHANGE else "rename"
    return KIND_OF[call[0]]


def kill_plan(calls, i):
    """The injector's case that kills the run before traced call i: its kind and
    count among the calls on its path, the process number in the names left open."""
    def paths(call):
        if call[0] == "rename":
            return [call[4], call[5]]
        return [call[1] if call[0] == "open" else call[4] if call[0] == "write" else call[-1]]

    def pattern(path):
        return re.sub(r"\.pcdconv-[0-9]+-", ".pcdconv-*-", path or "")
    kind, pat = kind_of(calls[i]), pattern(paths(calls[i])[0])
    n = sum(1 for c in calls[:i + 1] if kind_of(c) == kind and pat in map(pattern, paths(c)))
    return "%s@%s:%d:kill" % (kind, pat, n)


def leveled(files):
    """Files with the process number out of their names, and the records'
    contents, which hold it, out; a file's mode beside its contents."""
    out = {}
    for name, (data, mode) in files.items():
        # The doubted record's own process apart from the run's.
        name = re.sub(r"\.pcdconv-[0-9]+-", ".pcdconv-D-" if name in DOUBTED else ".pcdconv-P-", name)
        out[name] = (b"" if name.endswith(".pass") else data, mode)
    return out


def killed_at(base, ed, calls, i, expected):
    """A run killed before traced call i, from the earlier edition: its work
    directory, and a problem when it did not leave what the trace says."""
    work = start_dir(base, ed)
    mark = os.path.join(work, "mark")
    plan = kill_plan(calls, i)
    status, _ = run(work, {"PCDCONV_INJECT_MARK": mark}, plan)
    if status != -signal.SIGKILL or not os.path.exists(mark):
        return work, "%s: not killed there (exit %d)" % (plan, status)
    for name in os.listdir(work):
        if name.upper().endswith(".CSV"):
            os.remove(os.path.join(work, name))
    result = os.path.join(work, "result")
    modes = modes_in(result)
    found = {n: (d, modes[n]) for n, d in files_in(result).items()}
    if leveled(found) != leveled({n: (d, mode) for n, (_, d, mode) in expected.items()}):
        return work, "%s: the run killed there left other files than the trace says (%s)" % (plan, said(calls[i])[:80])
    return work, None


def start_dir(base, ed):
    """A work directory at the starting point: the earlier edition in result,
    or that edition with step 1 cut at its 20th exchange and the cut pass's
    record made writable by the group."""
    work = fresh(base, ed.old)
    if not DOUBTED_START:
        return work
    status, err = run(work, {}, "swap:20:kill")
    assert status == -signal.SIGKILL, (status, err)
    result = os.path.join(work, "result")
    record = [n for n in os.listdir(result) if n.endswith(".pass")]
    assert len(record) == 1, record
    # Under a serial of its own, so that no kill aimed at the run's record by its name stops at this one.
    doubted = re.sub(r"-[0-9]+\.pass$", "-999.pass", record[0])
    os.rename(os.path.join(result, record[0]), os.path.join(result, doubted))
    os.chmod(os.path.join(result, doubted), 0o620)
    DOUBTED.add(doubted)
    with open(os.path.join(result, doubted)) as f:
        for line in f.read().splitlines()[1:-1]:
            DOUBTED.update(line.split("\t")[1:3])
    return work


def record(base, ed):
    """The recorded run: its calls, and what a kill -9 before each leaves, by the trace."""
    work = start_dir(base, ed)
    result = os.path.join(work, "result")
    first = files_in(result)
    start_ids = {name: os.lstat(os.path.join(result, name)).st_ino for name in first}
    START_MTIMES.update({start_ids[n]: os.lstat(os.path.join(result, n)).st_mtime_ns for n in first})
    start = (start_ids, {start_ids[n]: d for n, d in first.items()},
             {start_ids[n]: os.lstat(os.path.join(result, n)).st_mode & 0o7777 for n in first})
    trace = os.path.join(base, "recorded-trace")
    if os.path.exists(trace):
        os.remove(trace)
    status, err = run(work, {"PCDCONV_INJECT_TRACE": trace})
    assert status == 0 and files_in(os.path.join(work, "result")) == ed.new, (status, err)
    calls = read_trace(trace)
    assert calls, "the recorded run traced no call"
    expected = {c: state for c, _, _, state in
                crash_states(calls, start, names_in_result(work), lambda ino: ino, "synced", "kill")}
    dev = os.lstat(os.path.join(work, "result")).st_dev
    shutil.rmtree(work)
    return calls, start, expected, dev, work


def killed(base, ed):
    """kill -9 at each call of the replace, then a run that cannot know the files by their numbers."""
    started = time.time()
    calls, _, expected, dev, _ = record(base, ed)
    # The calls of each pass: from its record's creation to its removal.
    window = []
    for i, c in enumerate(calls):
        if c[0] == "open" and c[1].endswith(".pass"):
            end = next(j for j in range(i, len(calls)) if calls[j][0] == "unlink" and calls[j][3] == c[1])
            window += [j for j in range(i + 1, end + 1) if kind_of(calls[j])]

    def one(i):
        work, problem = killed_at(base, ed, calls, i, expected[i])
        problems = [problem] if problem else []
        result = os.path.join(work, "result")
        before = files_in(result)
        if not problem:
            copy = os.path.join(work, "copied")
            os.mkdir(copy)
            shutil.copytree(result, os.path.join(copy, "result"))
            inomap = os.path.join(work, "inomap")
            with open(inomap, "w") as f:
                f.write("dev %d\n" % (dev + 1))
            status, err = run(work, {"PCDCONV_INJECT_INOMAP": inomap})
            for p in ed.problems(before, files_in(result)):
                problems.append("another device number: %s (%r)" % (p, err[-200:]))
            status, err = run(copy, {})
            for p in ed.problems(before, files_in(os.path.join(copy, "result")), whole_kept=False):
                problems.append("copied to new files: %s (%r)" % (p, err[-200:]))
        shutil.rmtree(work)
        if not problems:
            return []
        return ["killed at call %d (%s, %s):\n    %s" %
                (i, kill_plan(calls, i), said(calls[i])[:80], "\n    ".join(problems))]

    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        failures = [p for ps in pool.map(one, window) for p in ps]
    print("killed%s: %d calls in the passes, %d failing, %.1f s" %
          (" (no exchange)" if NO_EXCHANGE else "", len(window), len(failures), time.time() - started))
    if not window:
        failures.append("no call in a pass")
    return failures


# The models' rules, each on a small trace from result holding o ("old",
# durable): every state that a power cut at its end must be able to leave,
# and every other state it may leave.
def made(name, ino, data):
    return [("open", "result/" + name, O_CREAT | 1, ino, 0, 0o644), ("write", ino, 0, data, "result/" + name)]


def synced(name, ino):
    return ("fsync", ino, 0, "result/" + name)


def renamed(flags, a, a_ino, b, b_ino):
    return ("rename", flags, a_ino, b_ino, "result/" + a, "result/" + b)


def old(**files):
    return dict({"o": b"old"}, **files)


MODEL_CASES = [
    ("a new file written, never synced", ("ordered", "ext4"), made("f", 7, b"abcd"),
     [old(f=b""), old(f=b"ab"), old(f=b"\0\0\0\0")], [old(f=b"abcd")]),
    ("its name too may be lost", ("reorder",), made("f", 7, b"abcd"),
     [old()], [old(f=d) for d in (b"", b"ab", b"\0\0\0\0", b"abcd")]),
    ("the same, synced model", ("synced",), made("f", 7, b"abcd"), [old(f=b"abcd")], []),
    ("written after an fsync", ("ordered",),
     made("f", 7, b"ab") + [synced("f", 7), ("write", 7, 2, b"cd", "result/f")],
     [old(f=b"ab"), old(f=b"abc"), old(f=b"ab\0\0")], [old(f=b"abcd")]),
    ("an earlier file truncated and written", ("ordered",),
     [("open", "result/o", O_TRUNC | 1, 1, 0, 0o644), ("write", 1, 0, b"n", "result/o")],
     [old(), {"o": b"n"}, {"o": b"\0"}], []),
    ("syncfs makes everything durable", ("ordered", "reorder"), made("f", 7, b"ab") + [("syncfs",)],
     [old(f=b"ab")], []),
    ("a rename over an earlier file", ("ordered",), made("t", 7, b"new") + [renamed(0, "t", 7, "o", 1)],
     [{"o": b""}, {"o": b"n"}, {"o": b"\0\0\0"}], [{"o": b"new"}]),
    ("ext4 syncs a file renamed over another", ("ext4",), made("t", 7, b"new") + [renamed(0, "t", 7, "o", 1)],
     [{"o": b"new"}], []),
    ("not one exchanged", ("ext4",), made("t", 7, b"new") + [renamed(RENAME_EXCHANGE, "t", 7, "o", 1)],
     [{"o": b"", "t": b"old"}, {"o": b"\0\0\0", "t": b"old"}], [{"o": b"n", "t": b"old"}, {"o": b"new", "t": b"old"}]),
    ("nor one renamed to a new name", ("ext4",), made("t", 7, b"new") + [renamed(0, "t", 7, "n", 0)],
     [old(n=b"")], [old(n=b"n"), old(n=b"new"), old(n=b"\0\0\0")]),
    ("directory operations not synced are lost from the end", ("reorder",),
     made("t", 7, b"new") + [synced("t", 7), renamed(0, "t", 7, "o", 1)],
     [{"o": b"new"}, old(), old(t=b"new")], []),
    ("those before result's fsync are not", ("reorder",),
     made("t", 7, b"new") + [synced("t", 7), ("fsync", 2, 1, "result"), renamed(0, "t", 7, "o", 1)],
     [{"o": b"new"}, old(t=b"new")], []),
    ("a name's own operations never reordered", ("reorder",),
     [renamed(0, "o", 1, "p", 0)] + made("o", 7, b"x") + [synced("o", 7)],
     [old(), {"p": b"old"}, {"p": b"old", "o": b"x"}], []),
    ("another order, each name's own kept", ("reorder",),
     made("a", 7, b"a") + [synced("a", 7)] + made("b", 8, b"b") + [synced("b", 8), ("unlink", 1, 0, "result/o")],
     [old(), {"a": b"a", "b": b"b"}],
     [old(a=b"a"), old(a=b"a", b=b"b"), old(b=b"b"), {"a": b"a"}, {"b": b"b"}, {}]),
]


# The checks of result after a run: (what, before, after, whole kept, the
# problems found, each by its start), with two prefecture files a and b.
N = {"a.pcd": b"A", "b.pcd": b"B", "jigyosyo.pcd": b"J", "zipmap.pcd": b"Z"}
O = {n: b"earlier " + d for n, d in N.items()}
H = {".pcdconv-1-%d.tmp" % i: d for i, d in enumerate(O.values())}  # the earlier edition under hidden names
EDITION_CASES = [
    ("the new edition", N, N, True, []),
    ("a step new, the others earlier", O, dict(O, **{"a.pcd": b"A", "b.pcd": b"B"}), True, []),
    ("a file of neither edition", N, dict(N, **{"a.pcd": b""}), True,
     ["step 1: 1 of neither", "step 1: a whole new edition before, not after"]),
    ("the prefecture files of two editions", N, dict(N, **{"a.pcd": b"earlier A"}), True,
     ["step 1: two editions", "step 1: a whole new edition before, not after"]),
    ("a name of no output", N, dict(N, **{"c.pcd": b"C"}), True, ["unexpected names"]),
    ("a whole edition before under hidden names, a file missing after",
     dict(H, **{"a.pcd": b"", "b.pcd": b"earlier B"}), {"b.pcd": b"earlier B", "jigyosyo.pcd": b"earlier J",
                                                      "zipmap.pcd": b"earlier Z"}, True,
     ["step 1: a whole earlier edition before, not after"]),
    ("no whole edition before: nothing to keep", {"a.pcd": b"", "b.pcd": b"B"}, {"b.pcd": b"B"}, True,
     []),
    ("the only whole copy removed", dict(H, **{"a.pcd": b"A"}), {"a.pcd": b"A"}, False,
     ["step 2: the only whole", "step 1: the only whole", "step 3: the only whole"]),
    ("kept under hidden names", dict(H, **{"a.pcd": b"A"}), H, False, []),
]


def check_models():
    """The models' rules and the checks of result, on small cases."""
    failures = []
    ed = Editions(N, O, {1: ["a.pcd", "b.pcd"], 2: ["jigyosyo.pcd"], 3: ["zipmap.pcd"]})
    for what, before, after, whole_kept, want in EDITION_CASES:
        got = sorted(ed.problems(before, after, whole_kept))
        if len(got) != len(want) or not all(g.startswith(w) for g, w in zip(got, sorted(want))):
            failures.append("%s: found %s, not %s" % (what, got, want))
    # SHA256SUMS that passes over a mixed set is a problem; over either edition, none.
    ed2 = Editions(work_dirs.with_manifest(N), work_dirs.with_manifest(O),
                   {1: ["a.pcd", "b.pcd"], 2: ["jigyosyo.pcd"], 3: ["zipmap.pcd", work_dirs.MANIFEST]})
    mixed = work_dirs.with_manifest(dict(ed2.old, **{"a.pcd": b"A"}))
    for what, files, want in (("SHA256SUMS over the new edition", ed2.new, False),
                              ("SHA256SUMS over the earlier edition", ed2.old, False),
                              ("SHA256SUMS over a set of two editions", mixed, True)):
        said = any(p.startswith("SHA256SUMS passes over") for p in ed2.problems(ed2.old, files, False))
        if said != want:
            failures.append("%s: %s" % (what, "not said" if want else "said"))
    for what, models, calls, must, may in MODEL_CASES:
        for model in models:
            built = []
            for seed in range(8):  # the random choices too
                points = crash_states(calls, ({"o": 1}, {1: b"old"}, {1: 0o644}), names_in_result("."),
                                      lambda ino: ino, model, str(seed), [len(calls)])
                built += [{n: d for n, (_, d, _) in state.items()} for _, _, _, state in points]
            missing = [m for m in must if m not in built]
            extra = [b for b in built if b not in must and b not in may]
            if missing or extra:
                failures.append("%s (%s): never built %s; built %s too" % (what, model, missing, extra[:3]))
    print("%d cases of the models' rules and %d of the checks, %d failing" %
          (len(MODEL_CASES), len(EDITION_CASES), len(failures)))
    return failures


def main():
    if MODEL == "models":
        failures = check_models()
        for f in failures:
            print("FAIL", f)
        return 1 if failures else 0
    if MODEL not in MODELS + ("kill",):
        raise SystemExit("model: one of %s, models or kill" % ", ".join(MODELS))
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    base = tempfile.mkdtemp(prefix="pcdconv-powercut-", dir=shm)
    try:
        ed = editions(base)
        failures = killed(base, ed) if MODEL == "kill" else power_cut(base, ed)
        for f in failures[:40]:
            print("FAIL", f)
        if failures:
            print("%d failing" % len(failures))
            return 1
        return 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


sys.exit(main())
