#include "publish.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "manifest.h"
#include "pass_record.h"
#include "recovery.h"
#include "result_names.h"
#include "text/report.h"

namespace {
// How passes in result move names: by exchanging them, until the file
// system is found to refuse it; then the earlier file steps aside first.
name_way way_of_passes = os::ids_have_inodes ? name_way::swap : name_way::move;
}  // namespace

int staged_file::create(const std::string& final_path) {
    discard();
    final_ = final_path;
    name_ = base_name(final_path);
    dir_ = &dir_at(dir_of(final_path));
    sum_ = {};
    old_ = {};
    const int fd = create_unique(*dir_, temp_suffix, temp_);
    if (fd >= 0 && !os::identify_fd(fd, id_)) {
        const os::keep_errno why;
        os::close_fd(fd);
        discard();
        return -1;
    }
    return fd;
}

int staged_file::reopen() const {
    os::file_id now;
    const int fd = os::append_at(*dir_, temp_.c_str(), now);
    if (fd < 0 || os::same_file(now, id_)) return fd;
    os::close_fd(fd);
    errno = os::replaced;
    return -1;
}

bool staged_file::seal(int fd, const char*& what) {
    // The mode of what stands at the final name now: a file of the
    // runner's hands on its mode and group, anything else nothing.
    os::file_id earlier;
    if (!os::identify_at(*dir_, name_.c_str(), earlier) && errno != ENOENT) {
        what = "cannot replace the earlier file";
        return false;
    }
    if (!os::give_mode(fd, earlier)) {
        what = "cannot set the mode";
        return false;
    }
    if (!os::sync_fd(fd)) {
        what = "cannot sync";
        return false;
    }
    return true;
}

void staged_file::discard() {
    // Only the run's own file: another renamed over its name stays.
    os::file_id now;
    if (!temp_.empty() && os::identify_at(*dir_, temp_.c_str(), now) && os::same_file(now, id_))
        os::remove_at(*dir_, temp_.c_str());
    temp_.clear();
    at_ = earlier_at::none;
}

// Puts the file in place and keeps the earlier one until finish() or
// put_back(). The final name then holds the run's file, or the step fails.
bool staged_file::place(name_way way) {
    if (!place_names(*dir_, way, {temp_.c_str(), name_.c_str(), aside_.c_str()}, at_)) return false;
    os::file_id now;
    if (os::identify_at(*dir_, name_.c_str(), now) && os::same_file(now, id_) && now.size == sum_.size()) return true;
    // Not the run's file: it goes back to the temporary name, the earlier
    // file to its own (at_ says where it stays when that fails).
    put_back();
    errno = os::replaced;
    return false;
}

// Undoes place(): the final name gets back what it had, the new file goes
// back to its temporary name. Allocates nothing.
bool staged_file::put_back() {
    if (!put_back_names(*dir_, {temp_.c_str(), name_.c_str(), aside_.c_str()}, at_, true, old_.read_only)) return false;
    at_ = earlier_at::none;
    return true;
}

// The file is final: the earlier one goes, if it is still the one the
// record names. false with errno set when it cannot.
bool staged_file::finish() {
    const char* at = at_ == earlier_at::temp ? temp_.c_str() : at_ == earlier_at::aside ? aside_.c_str() : nullptr;
    os::file_id now;
    bool ok = true;
    if (!at) {
    } else if (!os::identify_at(*dir_, at, now)) {
        ok = errno == ENOENT;
    } else if (!os::same_file(now, old_)) {
        ok = false;  // not the file the record names: it stays
        errno = os::replaced;
    } else {
        ok = os::remove_at(*dir_, at);
    }
    temp_.clear();
    at_ = earlier_at::none;
    return ok;
}

io_fault publish(staged_file* const* files, std::size_t n) {
    auto fail = [&](io_fault f) {
        for (std::size_t i = 0; i < n; ++i) files[i]->discard();
        return f;
    };
    // A file the run made that is no longer at its name: the reason says it all.
    auto replace_failed = [](const staged_file& f, int err) {
        return io_fault(f.path(), err == os::replaced ? "" : "cannot replace the earlier file", err);
    };
    if (n == 0) return {};
    const os::dir_ref& d = *files[0]->dir_;
    // Everything the pass needs is made before it: what each final name
    // holds, the names the earlier files step aside to, and the record.
    record_text text(n);
    for (std::size_t i = 0; i < n; ++i) {
        staged_file& f = *files[i];
        if (!os::identify_at(d, f.name_.c_str(), f.old_) && errno != ENOENT) return fail(replace_failed(f, errno));
        if (f.old_.kind == os::file_id::type::directory) return fail(replace_failed(f, EISDIR));
        os::file_id now;
        if (!os::identify_at(d, f.temp_.c_str(), now)) return fail(replace_failed(f, errno));
        if (!os::same_file(now, f.id_) || now.size != f.sum_.size()) return fail(replace_failed(f, os::replaced));
        f.aside_ = unique_name(temp_suffix);
        text.add(f.name_, f.temp_, f.aside_, f.id_.ino, f.sum_, f.old_);
    }
    std::string record;
    int err;
    std::size_t done, kept;
    int kept_err;
    for (;;) {
        if (!text.write(d, way_of_passes, record)) return fail({d.path, "cannot write the record of the replace", errno});
        // The record and every new file on disk before the first replace.
        const os::dir_sync synced = os::sync_dir(d);
        if (synced == os::dir_sync::failed) {
            const os::keep_errno why;
            os::remove_at(d, record.c_str());
            return fail({d.path, "cannot sync", why.err});
        }
        if (synced == os::dir_sync::unsupported) say_order_not_kept(d);
        done = kept = 0;
        kept_err = 0;
        {
            os::signals_held held;
            err = EINTR;  // an interrupt that came before: nothing is replaced
            if (!os::interrupted())
                for (; done < n; ++done)
                    if (!files[done]->place(way_of_passes)) {
                        err = errno;
                        break;
                    }
            if (done < n) {
                if (files[done]->at_ != earlier_at::none) {  // its earlier file could not step back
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
        // Names found not to exchange (files placed before by a rename, where
        // no earlier file stood, are back): nothing has moved, and the pass
        // is recorded again, to step each earlier file aside first, once
        // those names are on disk.
        if (kept > 0 || done == n || err != ENOTSUP || way_of_passes != name_way::swap) break;
        way_of_passes = name_way::move;
        if (os::sync_dir(d) == os::dir_sync::failed) return fail({d.path, "cannot sync", errno});
        if (!os::remove_at(d, record.c_str()))
            return fail({path_in(d, record), "cannot remove the record of the replace", errno});
    }
    // The names as they stand now on disk before any file goes: the earlier
    // edition after a put-back, the new one after the pass.
    const bool names_synced = os::sync_dir(d) != os::dir_sync::failed;
    const int sync_err = errno;
    if (kept > 0 || !names_synced) {
        // The files and the record stay as they are, for the next run.
        for (std::size_t i = 0; i < n; ++i) files[i]->temp_.clear();
        if (kept > 0)
            return {d.path,
                    std::to_string(kept) + " of " + std::to_string(n) + " files are new and could not be put back",
                    kept_err, "; the next run finishes the replace"};
        // Two faults: the replace that failed, said here, then the sync that
        // ends the step, which the step says.
        if (done < n) fail_step({files[done]->path(), "cannot replace the earlier file", err});
        return {d.path, "cannot sync", sync_err,
                "; the record of the replace stays, and the next run finishes the replace"};
    }
    if (done < n) {
        os::remove_at(d, record.c_str());
        return fail(replace_failed(*files[done], err));
    }
    for (std::size_t i = 0; i < n; ++i) note_digest(files[i]->name_, files[i]->sum_);
    for (std::size_t i = 0; i < n; ++i)
        if (!files[i]->finish()) diag_errno(files[i]->path(), "cannot remove the earlier file", errno);
    if (!os::remove_at(d, record.c_str()))
        diag_errno(path_in(d, record), "cannot remove the record of the replace", errno);
    // A whole new edition of the step is on disk: earlier records of it are extra.
    remove_records_of_step(d, step_of_output(files[0]->name_));
    return {};
}
