#include "pass_record.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "publish.h"
#include "result_names.h"
#include "text/bytes.h"
#include "text/report.h"

namespace {

// A file of a record, its names with their directory.
struct recorded {
    std::string final, temp, aside;
    os::file_id id;
};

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

void record_text::add(std::string_view final, std::string_view temp, std::string_view aside, const os::file_id& id) {
    auto number = [this](unsigned long long v) { text_.append(std::to_string(v)); };
    text_.append(base_name(final)).append("\t").append(base_name(temp)).append("\t");
    text_.append(base_name(aside)).append("\t");
    number(id.dev);
    text_ += '\t';
    number(id.ino);
    text_ += '\t';
    number(id.size);
    text_ += '\n';
}

bool record_text::write(const std::string& dir, std::string& path) {
    text_ += "end\n";
    int fd = create_unique(dir, record_suffix, path);
    bool written = fd >= 0 && os::write_all(fd, text_.data(), text_.size());
    int err = errno;
    if (fd >= 0 && !os::close_fd(fd) && written) {
        written = false;
        err = errno;
    }
    if (!written && fd >= 0) os::remove_file(path.c_str());
    errno = err;
    return written;
}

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
