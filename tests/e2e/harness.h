// Runs the built program as a user would: in a fresh directory that holds
// its input files, capturing both output streams and the exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

/// A user and its groups, by number: no account needs to exist.
struct user_ids {
    unsigned uid = 0, gid = 0;
    std::vector<unsigned> groups = {};  // supplementary
};

struct run_options {
    long file_size_limit = -1;       // RLIMIT_FSIZE in bytes, SIGXFSZ left at its default; -1 for none
    long open_files_limit = -1;      // RLIMIT_NOFILE, as ulimit -n sets it, descriptors above 2 closed; -1 for none
    long address_space_limit = -1;   // RLIMIT_AS in bytes; -1 for none
    bool stdout_to_dev_full = false;
    bool one_pipe = false;           // standard error into standard output's pipe: both in out, in order
    bool modes_bind_root = false;    // root's power to read and search any directory taken away
    std::vector<std::string> args = {};
    std::vector<int> closed_fds = {};       // standard descriptors the program starts without
    std::vector<int> ignored_signals = {};  // ignored when it starts, as under nohup
    std::vector<int> blocked_signals = {};  // blocked when it starts
    long stdout_closed_after = -1;          // read this many bytes of standard output, then close it
    bool small_stdout_pipe = false;         // a pipe of 4 KiB: a longer console waits until the test reads
    std::string inject = {};  // faults for the injector (PCDCONV_INJECT, see tests/inject), loaded when not empty
    bool fast_clock = false;  // the injector makes every sleep take no time, the clock counting it (PCDCONV_INJECT_CLOCK)
    std::optional<user_ids> user = {};  // run as this user (the test must be root), else as the test's
    int umask = -1;                     // the file mode creation mask it starts with; -1 for the test's
};

struct run_result {
    int status = -1;   // exit status, or 128 + signal
    int signaled = 0;  // the signal that ended it (WIFSIGNALED, WTERMSIG), 0 when it exited
    std::string out;   // standard output
    std::string err;   // standard error
    std::string shown; // the command, the directory and all of the above, for failure messages
};

/// The program while it runs: the test can signal it, then wait for its end.
class running {
public:
    running(running&& other) noexcept;
    running(const running&) = delete;
    ~running();
    /// Sends sig to the program.
    void signal(int sig) const;
    /// Its process id.
    int pid() const { return pid_; }
    /// Waits up to ms milliseconds for it to end, reading none of its
    /// output: true when it has ended.
    bool ends_unread(int ms);
    /// Waits up to ms milliseconds for it to stop itself (SIGSTOP, as the
    /// injector's hold does), reading none of its output: true when it has
    /// stopped. SIGCONT lets it go on.
    bool stops_unread(int ms);
    /// Reads its output to the end and waits for it.
    run_result wait();

private:
    friend class work_dir;
    running() = default;
    int pid_ = -1;
    int out_ = -1, err_ = -1;
    long out_limit_ = -1;
    bool ended_ = false;  // waited for already, its status in ws_
    int ws_ = 0;
    std::vector<std::string> argv_;
    std::string dir_;
};

/// A work directory for one run: the inputs go in, `result` is made unless
/// asked not to. In parent, or where temp_dir makes its directories.
class work_dir : public temp_dir {
public:
    explicit work_dir(bool with_result = true, const std::string& parent = {});
    /// Names in result/, hidden ones included, sorted.
    std::vector<std::string> result_names() const;
    /// Runs the program here.
    run_result run(const run_options& opt = {}) const { return start(opt).wait(); }
    /// Starts the program here.
    running start(const run_options& opt = {}) const;
};

/// Runs action in a child process of this test as user (the test must be
/// root), as another user of a shared directory would act: its value
/// (0 to 254, an errno for a step that failed), or -1 when the child could
/// not become that user or did not end by itself.
int as_user(const user_ids& user, const std::function<int()>& action);

/// True when the program under test is the Windows build.
bool windows_target();

/// True when the program runs under an emulator (PCDCONV_RUNNER: qemu-user,
/// Wine). A test of what only the real system does (a closed standard
/// descriptor, a signal sent to the program's own process) skips itself then,
/// saying why; it runs where the program is native.
bool emulated();

/// The fault injector to load into the program, or null where it cannot be
/// (not built: a cross-build, a sanitized one; the program emulated). A test
/// that needs it skips itself then, saying why.
const char* injector();

/// Text as the program's console shows it: "result/" with the platform's
/// separator, each LF as the platform's line end.
std::string console(std::string text);

/// Bytes with the non-printable ones escaped, for messages.
std::string shown_bytes(const std::string& bytes);
