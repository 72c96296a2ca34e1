#include "out_file.h"

#include <cerrno>
#include <cstring>

#include "os/os.h"
#include "text/bytes.h"
#include "text/report.h"

namespace {

// Temporary files are hidden, carry the number of the process that made
// them, and do not end in .pcd, so that nothing that picks up result/*.pcd
// ever sees a partial file.
constexpr std::string_view temp_prefix = ".pcdconv-";
constexpr std::string_view temp_suffix = ".tmp";

std::string dir_of(const std::string& path) { return path.substr(0, path.find_last_of(os::dir_seps) + 1); }

/// A new temporary file beside path: its name in name, a descriptor, or -1 with errno set.
int create_temporary(const std::string& path, std::string& name) {
    static unsigned serial = 0;
    static const std::string pid = std::to_string(os::process_id());
    const std::string dir = dir_of(path);
    for (int tries = 0; tries < 100; ++tries) {
        name = dir;
        name.append(temp_prefix).append(pid).append("-");
        name.append(std::to_string(++serial)).append(temp_suffix);
        int fd = os::create_new(name.c_str());
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;  // EEXIST: left by an earlier run with our number
    }
    int err = errno;
    name.clear();
    errno = err;
    return -1;
}

}  // namespace

std::string result_path(std::string_view name) {
    std::string p = "result";
    p += os::dir_sep;
    p += name;
    return p;
}

bool is_temporary_name(const char* name) {
    std::string_view s = name;
    if (s.substr(0, temp_prefix.size()) != temp_prefix) return false;
    s.remove_prefix(temp_prefix.size());
    auto digits = [&s] {
        std::size_t n = 0;
        while (n < s.size() && is_digit(s[n])) ++n;
        s.remove_prefix(n);
        return n > 0;
    };
    if (!digits() || s.empty() || s[0] != '-') return false;
    s.remove_prefix(1);
    return digits() && s == temp_suffix;
}

void remove_stale_temporaries(const char* dir) { os::remove_files_named(dir, is_temporary_name); }

int staged_file::create(const std::string& final_path) {
    discard();
    final_ = final_path;
    return create_temporary(final_, temp_);
}

int staged_file::reopen() const { return os::open_append(temp_.c_str()); }

void staged_file::discard() {
    if (!temp_.empty()) os::remove_file(temp_.c_str());
    temp_.clear();
    old_.clear();
}

// Puts the file in place and keeps the earlier one until finish() or put_back().
bool staged_file::place() {
    const char* temp = temp_.c_str();
    const char* final = final_.c_str();
    old_.clear();
    os::keep_mode(final, temp);  // the file replaced keeps what readers of it rely on
    os::make_writable(final);
    // Swapping the names leaves the earlier file under the temporary one.
    // It spares ext4 the flush of the new file's data that it forces when a
    // rename replaces a file (its guard for programs that skip fsync; the
    // run needs no durability, it can always be repeated).
    if (os::swap_names(temp, final)) {
        old_ = temp_;
        return true;
    }
    if (errno == ENOENT) return os::rename_new(temp, final);  // no earlier file (or no new one: fails again)
    if (errno != ENOTSUP) return false;
    // Where names cannot be swapped, the earlier file steps aside first.
    std::string aside;
    int fd = create_temporary(final_, aside);
    if (fd < 0) return false;
    os::close_fd(fd);
    os::remove_file(aside.c_str());
    if (!os::rename_new(final, aside.c_str())) return errno == ENOENT && os::rename_new(temp, final);
    if (!os::rename_new(temp, final)) {
        int err = errno;
        os::rename_new(aside.c_str(), final);
        errno = err;
        return false;
    }
    old_ = aside;
    return true;
}

// Undoes place(): the final name gets back what it had, the new file goes
// back to its temporary name.
void staged_file::put_back() {
    const char* temp = temp_.c_str();
    const char* final = final_.c_str();
    if (old_ == temp_) {
        os::swap_names(temp, final);
    } else {
        os::rename_new(final, temp);
        if (!old_.empty()) os::rename_new(old_.c_str(), final);
    }
    old_.clear();
}

// The file is final: the earlier one goes.
void staged_file::finish() {
    if (!old_.empty()) os::remove_file(old_.c_str());
    temp_.clear();
    old_.clear();
}

bool publish(staged_file* const* files, std::size_t n) {
    auto fail = [&](const staged_file& f, int err) {
        for (std::size_t i = 0; i < n; ++i) files[i]->discard();
        diag_errno(f.path(), "cannot replace the earlier file", err);
        return false;
    };
    for (std::size_t i = 0; i < n; ++i)
        if (os::kind_of(files[i]->path().c_str()) == os::path_kind::directory) return fail(*files[i], EISDIR);
    os::hold_interrupts(true);
    std::size_t done = 0;
    int err = EINTR;  // an interrupt that came before: nothing is replaced
    if (!os::interrupted())
        for (; done < n; ++done)
            if (!files[done]->place()) {
                err = errno;
                break;
            }
    if (done < n) {
        for (std::size_t i = done; i-- > 0;) files[i]->put_back();
        os::hold_interrupts(false);
        return fail(*files[done], err);
    }
    for (std::size_t i = 0; i < n; ++i) files[i]->finish();
    os::hold_interrupts(false);
    return true;
}

out_file::out_file() : w_("\r\n") {}

bool out_file::failed(const char* what, int err) {
    if (cur_) failed_path_ = cur_->path();
    what_ = what;
    err_ = err;
    return false;
}

bool out_file::start(staged_file& f, int fd, const char* what) {
    cur_ = &f;
    if (fd < 0) return failed(what, errno);
    fd_ = fd;
    w_.attach(fd_);
    return true;
}

bool out_file::create(staged_file& f, const std::string& final_path) {
    discard();
    return start(f, f.create(final_path), "cannot create");
}

bool out_file::reopen(staged_file& f) {
    discard();
    return start(f, f.reopen(), "cannot reopen the part written before");
}

bool out_file::close() {
    if (fd_ < 0) return true;
    bool ok = w_.flush();
    int err = w_.error();
    int fd = fd_;
    fd_ = -1;
    if (!os::close_fd(fd) && ok) {
        ok = false;
        err = errno;
    }
    return ok || failed("write error", err);
}

bool out_file::commit() {
    if (!close()) return false;
    staged_file* f = &own_;
    if (publish(&f, 1)) return true;
    what_ = nullptr;  // publish() has said why
    return false;
}

void out_file::discard() {
    w_.drop();
    if (fd_ >= 0) os::close_fd(fd_);
    fd_ = -1;
    own_.discard();
}

void out_file::report() const {
    if (what_) diag_errno(failed_path_, what_, err_);
}
