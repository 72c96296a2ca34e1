"""The run's outputs and the step that writes each, as tests/outputs.tsv
lists them: the one list that the end-to-end tests, the fault sweep and the
power-cut check take them from."""
import os

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "outputs.tsv")


def by_step():
    """{step: its outputs in the order the run writes them}, the steps 1, 2, ... in order."""
    steps = {}
    with open(LIST, encoding="ascii") as f:
        for line in f.read().splitlines():
            name, step = line.split("\t")
            steps.setdefault(int(step), []).append(name)
    assert list(steps) == list(range(1, len(steps) + 1)), "%s: steps out of order: %s" % (LIST, list(steps))
    return steps
