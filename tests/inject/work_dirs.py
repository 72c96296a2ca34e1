"""The work directories that the fault sweep and the power-cut check run the
program in: a fresh copy of the sample's inputs, and in result the files of
an earlier edition."""
import hashlib
import os
import re
import shutil
import tempfile

MANIFEST = "SHA256SUMS"


def manifest_of(files):
    """The SHA256SUMS that lists every file in files (name: bytes) but itself."""
    return b"".join(hashlib.sha256(files[n]).hexdigest().encode() + b"  " + n.encode() + b"\n"
                    for n in sorted(files) if n != MANIFEST)


def with_manifest(edition):
    """edition (name: bytes) with the SHA256SUMS of its other files."""
    return dict(edition, **{MANIFEST: manifest_of(edition)})


def manifest_passes(files, outputs):
    """True when files' SHA256SUMS lists each of outputs but itself as it
    stands in files, and nothing else, as sha256sum -c --strict takes it."""
    text = files.get(MANIFEST)
    if text is None:
        return False
    listed = {}
    for line in text.split(b"\n")[:-1] if text.endswith(b"\n") else [b"not a line"]:
        m = re.fullmatch(rb"([0-9a-f]{64})  (\S+)", line)
        if not m:
            return False
        listed[m.group(2).decode()] = m.group(1).decode()
    want = set(outputs) - {MANIFEST}
    return set(listed) == want and all(n in files and hashlib.sha256(files[n]).hexdigest() == listed[n]
                                       for n in want)


def fresh(sample, base, old, mode=None):
    """A new directory under base with the inputs of sample and result/
    holding old (name: bytes), each file given mode when one is given."""
    work = tempfile.mkdtemp(dir=base)
    for name in os.listdir(sample):
        shutil.copy(os.path.join(sample, name), work)
    os.mkdir(os.path.join(work, "result"))
    for name, data in old.items():
        path = os.path.join(work, "result", name)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)
    return work
