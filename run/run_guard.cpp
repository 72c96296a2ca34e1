#include "run_guard.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "os/os.h"
#include "pass_record.h"
#include "result_names.h"
#include "text/report.h"

bool start_run() {
    os::open_missing_std_fds();
    os::catch_interrupts();
    switch (os::lock_dir("result")) {
    case os::dir_lock::held:
        if (!finish_earlier_replace("result", true, 0)) return false;
        remove_stale_temporaries("result");
        return true;
    case os::dir_lock::busy:
        diag("result", 0, "another run is using this directory");
        return false;
    case os::dir_lock::no_dir:
        return true;  // step 1 fails on it, as it would without the lock
    case os::dir_lock::refused: {
        int err = errno;
        if (!finish_earlier_replace("result", false, err)) return false;  // a replace left half-done: no going on
        diag("result", 0, "cannot lock: %s; going on without the lock and without clearing old temporary files",
             std::strerror(err));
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
