#include "publish.h"

#include <cerrno>
#include <cstring>

#include "pass_record.h"
#include "result_names.h"
#include "text/report.h"

bool place_names(const char* temp, const char* final, const char* aside, staged_file::old_at& old) {
    old = staged_file::old_at::none;
    os::keep_mode(final, temp);  // the file replaced keeps what readers of it rely on
    os::make_writable(final);
    // Swapping the names leaves the earlier file under the temporary one.
    // It spares ext4 the flush of the new file's data that it forces when a
    // rename replaces a file (its guard for programs that skip fsync; the
    // run needs no durability, it can always be repeated).
    if (os::swap_names(temp, final)) {
        old = staged_file::old_at::temp;
        return true;
    }
    if (errno == ENOENT) return os::rename_new(temp, final);  // no earlier file (or no new one: fails again)
    if (errno != ENOTSUP) return false;
    // Where names cannot be swapped, the earlier file steps aside first.
    if (!os::rename_new(final, aside)) return errno == ENOENT && os::rename_new(temp, final);
    old = staged_file::old_at::aside;
    if (os::rename_new(temp, final)) return true;
    int err = errno;
    if (os::rename_new(aside, final)) old = staged_file::old_at::none;  // else the record tells the next run
    errno = err;
    return false;
}

int staged_file::create(const std::string& final_path) {
    discard();
    final_ = final_path;
    return create_unique(dir_of(final_), temp_suffix, temp_);
}

int staged_file::reopen() const { return os::open_append(temp_.c_str()); }

void staged_file::discard() {
    if (!temp_.empty()) os::remove_file(temp_.c_str());
    temp_.clear();
    old_ = old_at::none;
}

// Puts the file in place and keeps the earlier one until finish() or put_back().
bool staged_file::place() { return place_names(temp_.c_str(), final_.c_str(), aside_.c_str(), old_); }

// Undoes place(): the final name gets back what it had, the new file goes
// back to its temporary name. Allocates nothing.
bool staged_file::put_back() {
    const char* temp = temp_.c_str();
    const char* final = final_.c_str();
    bool ok;
    switch (old_) {
    case old_at::temp: ok = os::swap_names(temp, final); break;
    case old_at::aside: ok = os::rename_new(final, temp) && os::rename_new(aside_.c_str(), final); break;
    default: ok = os::rename_new(final, temp); break;  // it had no earlier version
    }
    if (ok) old_ = old_at::none;
    return ok;
}

// The file is final: the earlier one goes. false with errno set when it cannot.
bool staged_file::finish() {
    bool ok = true;
    if (old_ == old_at::temp) ok = os::remove_file(temp_.c_str());
    else if (old_ == old_at::aside) ok = os::remove_file(aside_.c_str());
    int err = errno;
    temp_.clear();
    old_ = old_at::none;
    errno = err;
    return ok;
}

bool publish(staged_file* const* files, std::size_t n) {
    auto fail = [&](const staged_file& f, const char* what, int err) {
        for (std::size_t i = 0; i < n; ++i) files[i]->discard();
        diag_errno(f.path(), what, err);
        return false;
    };
    if (n == 0) return true;
    for (std::size_t i = 0; i < n; ++i)
        if (os::kind_of(files[i]->path().c_str()) == os::path_kind::directory)
            return fail(*files[i], "cannot replace the earlier file", EISDIR);
    // Everything the pass needs is made before it: the names the earlier
    // files step aside to, and the record.
    const std::string dir = dir_of(files[0]->path());
    record_text text;
    for (std::size_t i = 0; i < n; ++i) {
        staged_file& f = *files[i];
        f.aside_ = unique_name(dir, temp_suffix);
        if (!os::identify(f.temp_.c_str(), f.id_)) return fail(f, "cannot replace the earlier file", errno);
        text.add(f.final_, f.temp_, f.aside_, f.id_);
    }
    std::string record;
    if (!text.write(dir, record)) {
        const int err = errno;
        for (std::size_t i = 0; i < n; ++i) files[i]->discard();
        diag_errno(dir_name(dir), "cannot write the record of the replace", err);
        return false;
    }
    int err;
    std::size_t done = 0, kept = 0;
    int kept_err = 0;
    {
        os::signals_held held;
        err = EINTR;  // an interrupt that came before: nothing is replaced
        if (!os::interrupted())
            for (; done < n; ++done)
                if (!files[done]->place()) {
                    err = errno;
                    break;
                }
        if (done < n) {
            if (files[done]->old_ != staged_file::old_at::none) {  // its earlier file could not step back
                ++kept;
                kept_err = err;
            }
            for (std::size_t i = done; i-- > 0;)
                if (!files[i]->put_back()) {
                    ++kept;
                    kept_err = errno;
                }
        }
    }
    if (kept > 0) {
        // The files and the record stay as they are, for the next run.
        for (std::size_t i = 0; i < n; ++i) files[i]->temp_.clear();
        diag(dir_name(dir), 0, "%lu of %lu files are new and could not be put back: %s; the next run finishes the replace",
             (unsigned long)kept, (unsigned long)n, std::strerror(kept_err));
        return false;
    }
    if (done < n) {
        os::remove_file(record.c_str());
        return fail(*files[done], "cannot replace the earlier file", err);
    }
    if (!os::remove_file(record.c_str())) diag_errno(record, "cannot remove the record of the replace", errno);
    for (std::size_t i = 0; i < n; ++i)
        if (!files[i]->finish()) diag_errno(files[i]->path(), "cannot remove the earlier file", errno);
    return true;
}
