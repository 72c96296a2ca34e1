#include "run_guard.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "os/os.h"
#include "recovery.h"
#include "result_names.h"
#include "text/report.h"

namespace {

// How long a run waits for another holder of the lock on result (a loader
// reading the last edition, a run started by hand), and how often it tries
// again meanwhile. The messages below and the manual say the limit.
constexpr unsigned long long lock_wait_ms = 10 * 60 * 1000;
constexpr unsigned lock_try_ms = 100;

// What stands at the lock file's name, for the message that stops the run.
const char* what_stands(const os::file_id& id) {
    switch (id.kind) {
    case os::file_id::type::link: return "a symbolic link";
    case os::file_id::type::directory: return "a directory";
    default: return "a FIFO or device";
    }
}

// Waits while another process holds the lock that got found busy, trying
// again until it is free or the limit has passed; got then says what the
// last try found. false when the run stops: the holder is the run's own
// parent, the limit passed (both said), or an interrupt came.
bool wait_for_lock(const os::dir_ref& result, os::dir_lock& got) {
    const os::lock_holder holder = os::holder_of(result, lock_file_name, got.on_file);
    if (holder.pid != 0 && holder.pid == os::parent_id()) {
        diag(result.path, 0, "locked by this run's own parent process %lu (as with flock result pcdconv), which "
                             "waits for this run: nothing is changed; run pcdconv without the lock around it",
             holder.pid);
        return false;
    }
    std::string who = holder.shared ? "a reader" : "another run";
    if (holder.pid != 0) who += " (process " + std::to_string(holder.pid) + ")";
    diag(result.path, 0, "waiting for %s to release its lock on this directory, for up to 10 minutes", who.c_str());
    const unsigned long long start = os::clock_ms();
    for (;;) {
        if (!os::pause_ms(lock_try_ms)) return false;
        got = os::lock_dir(result, lock_file_name);
        if (got.got != os::dir_lock::state::busy) return true;
        if (os::clock_ms() - start >= lock_wait_ms) {
            diag(result.path, 0, "still locked after 10 minutes: nothing is changed; run again once it is released");
            return false;
        }
    }
}

}  // namespace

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
    using state = os::dir_lock::state;
    os::dir_lock got = os::lock_dir(result, lock_file_name);
    if (got.got == state::busy && !wait_for_lock(result, got)) return false;
    const std::string lock_path = result_path(lock_file_name);
    switch (got.got) {
    case state::held:
        if (!finish_earlier_replace(result, true, 0)) return false;
        remove_stale_temporaries(result);
        return true;
    case state::unguarded: {
        int err = got.err;
        if (!finish_earlier_replace(result, false, err)) return false;  // a replace left half-done: no going on
        diag(result.path, 0, "cannot lock: %s; going on without the lock and without clearing old temporary files",
             os::error_text(err));
        return true;
    }
    case state::blocked:
        if (got.found.kind == os::file_id::type::regular)
            diag(lock_path, 0, "the lock file is user %llu's, and this user may not write it (%s): nothing is changed; "
                               "that user removes it, or makes it group-writable",
                 got.found.uid, os::error_text(got.err));
        else
            diag(lock_path, 0, "%s of user %llu stands at the lock file's name: nothing is changed; that user "
                               "removes it",
                 what_stands(got.found), got.found.uid);
        return false;
    case state::no_file:
        diag(lock_path, 0, "cannot open the lock file: %s; nothing is changed", os::error_text(got.err));
        return false;
    case state::not_shared:
        diag(lock_path, 0, "cannot make the new lock file group-writable: %s; nothing is changed: remove it and run "
                           "again", os::error_text(got.err));
        return false;
    case state::busy:  // not after the wait
    case state::failed:
        diag(result.path, 0, "cannot lock: %s; nothing is changed", os::error_text(got.err));
        return false;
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
