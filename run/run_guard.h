// What surrounds the three steps: a process fit to run in, one run at a
// time in `result`, and the end of the run.
#pragma once

/// Readies the process: closed standard descriptors taken by the null
/// device, broken pipes and file-size limits turned into write errors,
/// interrupts caught. Then locks `result` against a second run, waiting up
/// to 10 minutes for another holder of the lock, and, holding the lock,
/// removes what a killed run left there. false when the run must stop: the
/// lock still held after the wait, held by the run's own parent, refused,
/// its lock file unusable (said on standard error), or an interrupt came.
bool start_run();

/// Ends the run: after an interrupt the process ends by that signal, its
/// files removed by the steps as they unwound; otherwise the console is
/// flushed and the exit status returned (1 when that fails).
int end_run(int status);

/// Ends a run that ran out of memory, once the steps have unwound: says
/// so, then ends it as end_run(1) does.
int end_run_out_of_memory();
