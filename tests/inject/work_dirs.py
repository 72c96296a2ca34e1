"""The work directories that the fault sweep and the power-cut check run the
program in: a fresh copy of the sample's inputs, and in result the files of
an earlier edition."""
import os
import shutil
import tempfile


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
