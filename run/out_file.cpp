#include "out_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "os/os.h"
#include "text/bytes.h"
#include "text/report.h"

namespace {

// Temporary files are hidden, carry the number of the process that made
// them, and do not end in .pcd, so that nothing that picks up result/*.pcd
// ever sees a partial file. The records of a replace share the pattern,
// with a suffix of their own, so that the sweep of temporaries never takes one.
constexpr std::string_view temp_prefix = ".pcdconv-";
constexpr std::string_view temp_suffix = ".tmp";
constexpr std::string_view record_suffix = ".pass";

std::string dir_of(const std::string& path) { return path.substr(0, path.find_last_of(os::dir_seps) + 1); }

// dir without its last separator, as messages name it.
std::string_view dir_name(std::string_view dir) { return dir.substr(0, dir.size() ? dir.size() - 1 : 0); }

/// A name in dir that no other file of this process gets: PREFIX PID - SERIAL suffix.
std::string unique_name(const std::string& dir, std::string_view suffix) {
    static unsigned serial = 0;
    static const std::string pid = std::to_string(os::process_id());
    std::string name = dir;
    name.append(temp_prefix).append(pid).append("-");
    name.append(std::to_string(++serial)).append(suffix);
    return name;
}

/// A new file of that pattern in dir: its name in name, a descriptor, or -1 with errno set.
int create_unique(const std::string& dir, std::string_view suffix, std::string& name) {
    for (int tries = 0; tries < 100; ++tries) {
        name = unique_name(dir, suffix);
        int fd = os::create_new(name.c_str());
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;  // EEXIST: left by an earlier run with our number
    }
    int err = errno;
    name.clear();
    errno = err;
    return -1;
}

bool is_unique_name(const char* name, std::string_view suffix) {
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
    return digits() && s == suffix;
}

std::string_view base_name(std::string_view path) { return path.substr(path.find_last_of(os::dir_seps) + 1); }

// Puts the new file at temp in place of final, where the earlier file steps
// aside to aside if names cannot be swapped; old says where the earlier
// file is then. Allocates nothing.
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

// A record of a replace: a line for each file, "FINAL TAB TEMP TAB ASIDE
// TAB DEVICE TAB INODE TAB SIZE", the names without their directory, then
// "end". Nothing is synced: after a power cut the record may come back
// short, and then it tells nothing.
struct recorded {
    std::string final, temp, aside;
    os::file_id id;
};

void append_number(std::string& s, unsigned long long v) { s.append(std::to_string(v)); }

bool take_number(std::string_view& s, unsigned long long& v) {
    std::size_t n = 0;
    v = 0;
    while (n < s.size() && is_digit(s[n]) && n < 20) v = v * 10 + unsigned(s[n++] - '0');
    s.remove_prefix(n);
    return n > 0;
}

bool take_field(std::string_view& s, std::string_view& field) {
    auto tab = s.find('\t');
    if (tab == std::string_view::npos) return false;
    field = s.substr(0, tab);
    s.remove_prefix(tab + 1);
    return true;
}

bool plain_name(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find_first_of(os::dir_seps) == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// The files of the record text, with dir before their names; false when it is cut short or is no record.
bool parse_record(std::string_view text, const std::string& dir, std::vector<recorded>& files) {
    files.clear();
    for (;;) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return false;
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (line == "end") return text.empty() && !files.empty();
        std::string_view final, temp, aside;
        recorded r;
        if (!take_field(line, final) || !take_field(line, temp) || !take_field(line, aside)) return false;
        if (!plain_name(final) || !is_temporary_name(std::string(temp).c_str()) ||
            !is_temporary_name(std::string(aside).c_str()))
            return false;
        if (!take_number(line, r.id.dev) || line.empty() || line[0] != '\t') return false;
        line.remove_prefix(1);
        if (!take_number(line, r.id.ino) || line.empty() || line[0] != '\t') return false;
        line.remove_prefix(1);
        if (!take_number(line, r.id.size) || !line.empty()) return false;
        r.final = dir + std::string(final);
        r.temp = dir + std::string(temp);
        r.aside = dir + std::string(aside);
        files.push_back(std::move(r));
    }
}

// Where a recorded file's new and earlier versions stand now, by lstat alone.
struct standing {
    enum class where { gone, temp, final } new_at = where::gone;
    bool whole = false;  // the new file has its recorded size
    staged_file::old_at old = staged_file::old_at::none;
    bool final_there = false;
};

// false with errno set when a name cannot be looked at.
bool look(const recorded& r, standing& s) {
    os::file_id t, f, a;
    auto there = [](const std::string& p, os::file_id& id, bool& found) {
        found = os::identify(p.c_str(), id);
        return found || errno == ENOENT;
    };
    bool has_t, has_f, has_a;
    if (!there(r.temp, t, has_t) || !there(r.final, f, has_f) || !there(r.aside, a, has_a)) return false;
    // After a swap the temporary name holds the earlier file: the identity
    // tells. Without inode numbers (Windows) names swap never, and the
    // temporary name holds only the new file.
    const bool by_id = r.id.ino != 0;
    auto same = [&](const os::file_id& id) { return !by_id || (id.dev == r.id.dev && id.ino == r.id.ino); };
    s = {};
    s.final_there = has_f;
    if (has_t && same(t)) {
        s.new_at = standing::where::temp;
        s.whole = t.size == r.id.size;
    } else if (has_f && same(f)) {
        s.new_at = standing::where::final;
        s.whole = f.size == r.id.size;
    }
    if (has_a) s.old = staged_file::old_at::aside;
    else if (has_t && !same(t)) s.old = staged_file::old_at::temp;
    return true;
}

const std::string& old_path(const recorded& r, staged_file::old_at old) {
    return old == staged_file::old_at::aside ? r.aside : r.temp;
}

bool removed(const std::string& path) { return os::remove_file(path.c_str()) || errno == ENOENT; }

// Every new file whole: each put in place, then the earlier copies go.
bool roll_forward(const std::vector<recorded>& files) {
    standing s;
    for (const auto& r : files) {
        if (!look(r, s)) return false;
        staged_file::old_at old;
        if (s.new_at == standing::where::temp && !place_names(r.temp.c_str(), r.final.c_str(), r.aside.c_str(), old))
            return false;
    }
    for (const auto& r : files) {
        if (!look(r, s)) return false;
        if (s.old != staged_file::old_at::none && !removed(old_path(r, s.old))) return false;
    }
    return true;
}

// A new file missing or cut short: every earlier copy back, the new ones gone.
bool roll_back(const std::vector<recorded>& files) {
    standing s;
    for (const auto& r : files) {
        if (!look(r, s)) return false;
        if (s.old != staged_file::old_at::none) {
            if (s.final_there && !removed(r.final)) return false;
            if (!os::rename_new(old_path(r, s.old).c_str(), r.final.c_str())) return false;
        } else if (s.new_at == standing::where::final && r.id.ino != 0) {
            if (!removed(r.final)) return false;  // it had no earlier version
        }
        if (s.new_at == standing::where::temp && !removed(r.temp)) return false;
    }
    return true;
}

bool read_all(const std::string& path, std::string& text) {
    text.clear();
    int fd = os::open_read(path.c_str());
    if (fd < 0) return false;
    char buf[4096];
    long got;
    while ((got = os::read_some(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(got));
    int err = errno;
    os::close_fd(fd);
    errno = err;
    return got == 0;
}

}  // namespace

std::string result_path(std::string_view name) {
    std::string p = "result";
    p += os::dir_sep;
    p += name;
    return p;
}

bool is_temporary_name(const char* name) { return is_unique_name(name, temp_suffix); }

bool is_record_name(const char* name) { return is_unique_name(name, record_suffix); }

void remove_stale_temporaries(const char* dir) { os::remove_files_named(dir, is_temporary_name); }

bool finish_earlier_replace(const char* dir_path, bool locked, int lock_err) {
    auto cannot = [&](int err) {
        diag(dir_path, 0, "cannot finish the earlier run's replace: %s", std::strerror(err));
        return false;
    };
    // Locked, the directory could be opened: a failure to read it may hide
    // a record, and the sweep must not go on. Unlocked, it may be unreadable (-wx).
    std::vector<std::string> names;
    if (!os::names_in(dir_path, is_record_name, names)) return !locked || cannot(errno);
    if (names.empty()) return true;
    if (!locked) return cannot(lock_err);
    const std::string dir = std::string(dir_path) + os::dir_sep;
    std::vector<recorded> files;
    std::string text;
    for (const auto& name : names) {
        const std::string path = dir + name;
        if (!read_all(path, text)) return cannot(errno);
        const bool whole = parse_record(text, dir, files);
        enum { finished, put_back, cut_short, failed } outcome = finished;
        int err = 0;
        {
            os::signals_held held;
            standing s;
            bool all_whole = true;
            for (std::size_t i = 0; whole && all_whole && i < files.size(); ++i) {
                if (!look(files[i], s)) all_whole = false, outcome = failed;
                else all_whole = s.new_at != standing::where::gone && s.whole;
            }
            if (!whole) outcome = cut_short;
            else if (outcome != failed && !all_whole) outcome = put_back;
            if (outcome == finished && !roll_forward(files)) outcome = failed;
            if (outcome == put_back && !roll_back(files)) outcome = failed;
            if (outcome != failed && !removed(path)) outcome = failed;
            err = errno;
        }
        if (outcome == failed) return cannot(err);
        if (outcome == put_back)
            diag(dir_path, 0, "a new file of the earlier run's replace is missing or cut short: the earlier files are put back");
        if (outcome == cut_short) diag(path, 0, "the record of an earlier replace is cut short: removed");
    }
    return true;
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
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        staged_file& f = *files[i];
        f.aside_ = unique_name(dir, temp_suffix);
        if (!os::identify(f.temp_.c_str(), f.id_)) return fail(f, "cannot replace the earlier file", errno);
        text.append(base_name(f.final_)).append("\t").append(base_name(f.temp_)).append("\t");
        text.append(base_name(f.aside_)).append("\t");
        append_number(text, f.id_.dev);
        text += '\t';
        append_number(text, f.id_.ino);
        text += '\t';
        append_number(text, f.id_.size);
        text += '\n';
    }
    text += "end\n";
    std::string record;
    int fd = create_unique(dir, record_suffix, record);
    bool written = fd >= 0 && os::write_all(fd, text.data(), text.size());
    int err = errno;
    if (fd >= 0 && !os::close_fd(fd) && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        if (fd >= 0) os::remove_file(record.c_str());
        for (std::size_t i = 0; i < n; ++i) files[i]->discard();
        diag_errno(dir_name(dir), "cannot write the record of the replace", err);
        return false;
    }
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

out_file::out_file() : w_("\r\n") {}

bool out_file::failed(const char* what, int err) {
    if (cur_) failed_path_ = cur_->path();
    what_ = what;
    err_ = err != 0 ? err : EIO;  // a failure always has a reason to give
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
    if (what_ && !failed_path_.empty()) diag_errno(failed_path_, what_, err_);
}
