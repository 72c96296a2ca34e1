#include "run_guard.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "os/os.h"
#include "recovery.h"
#include "result_names.h"
#include "text/report.h"

bool start_run() {
    os::open_missing_std_fds();
    os::catch_interrupts();
    const os::dir_ref& result = dir_at(result_dir_name);
    // Missing: step 1 fails on it. Unreadable (mode -wx): an earlier run's
    // replace cannot be looked for, so nothing is written.
    if (result.err == ENOENT || result.err == ENOTDIR || result.err == ELOOP) return true;
    if (result.err != 0) {
        diag(result.path, 0, "cannot read the directory: %s; an earlier run's replace must be looked for first: make it "
                             "readable and run again", os::error_text(result.err));
        return false;
    }
    switch (os::lock_dir(result, lock_file_name)) {
    case os::dir_lock::held:
        if (!finish_earlier_replace(result, true, 0)) return false;
        remove_stale_temporaries(result);
        return true;
    case os::dir_lock::busy:
        diag(result.path, 0, "another run is using this directory");
        return false;
    case os::dir_lock::refused: {
        int err = errno;
        if (!finish_earlier_replace(result, false, err)) return false;  // a replace left half-done: no going on
        diag(result.path, 0, "cannot lock: %s; going on without the lock and without clearing old temporary files",
             os::error_text(err));
        return true;
    }
    }
    return true;
}

int end_run(int status) {
    // The console's last block may be what an interrupt cut short (a pipe
    // nobody reads, a terminal held with Ctrl-S): so the interrupt is looked
    // for after it. Once one has come the flush fails at once, unsaid.
    if (!close_console()) status = 1;
    if (int sig = os::interrupted()) os::end_by_interrupt(sig);
    return status;
}

int end_run_out_of_memory() {
    report_out_of_memory();
    try {
        return end_run(1);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
