#include "pass_record.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "publish.h"
#include "result_names.h"
#include "text/bytes.h"
#include "text/report.h"

namespace {

constexpr std::string_view header_inode = "pcdconv pass 1 inode\n";
constexpr std::string_view header_name = "pcdconv pass 1 name\n";
constexpr std::string_view header_ours = os::ids_have_inodes ? header_inode : header_name;
constexpr unsigned long long record_max = 64 * 1024;  // 49 lines of at most about 200 bytes fit many times

// A file of a record.
struct recorded {
    std::string final, temp, aside;
    unsigned long long ino = 0, size = 0;
    std::string sum;  // file_sum::hex_digits digits
    bool had = false;  // the final name held an earlier file
    unsigned long long old_ino = 0, old_size = 0;
    bool old_read_only = false;
};

bool take_field(std::string_view& s, std::string_view& field) {
    auto tab = s.find('\t');
    field = s.substr(0, tab);
    s.remove_prefix(tab == std::string_view::npos ? s.size() : tab + 1);
    return !field.empty();
}

bool number(std::string_view s, unsigned long long& v) {
    v = 0;
    if (s.empty() || s.size() > 19) return false;
    for (char c : s) {
        if (!is_digit(c)) return false;
        v = v * 10 + unsigned(c - '0');
    }
    return true;
}

bool hex_number(std::string_view s, std::string& v) {
    if (s.size() != file_sum::hex_digits) return false;
    for (char c : s)
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
    v = s;
    return true;
}

// One of the run's own temporary names, of the record's process.
bool own_temporary(std::string_view name, std::string_view pid) {
    return is_temporary_name(std::string(name).c_str()) && pid_of_name(name) == pid;
}

bool parse_line(std::string_view line, std::string_view pid, recorded& r) {
    std::string_view f[9];
    for (auto& field : f)
        if (!take_field(line, field)) return false;
    if (!line.empty() || !is_output_name(f[0]) || !own_temporary(f[1], pid) || !own_temporary(f[2], pid)) return false;
    r.final = f[0];
    r.temp = f[1];
    r.aside = f[2];
    if (!number(f[3], r.ino) || !number(f[4], r.size) || !hex_number(f[5], r.sum)) return false;
    r.had = f[6] != "-";
    if (r.had ? !number(f[6], r.old_ino) || !number(f[7], r.old_size) : f[7] != "-") return false;
    r.old_read_only = f[8] == "r";
    return f[8] == "r" || f[8] == "-";
}

enum class parsed { whole, cut_short, no_record, other_platform };

// The files of a record's text; pid is the record's own process number.
parsed parse_record(std::string_view text, std::string_view pid, std::vector<recorded>& files) {
    files.clear();
    // Zeros where a power cut left blocks that were never written: a record
    // never synced, which began no replace.
    if (text.find('\0') != std::string_view::npos) return parsed::cut_short;
    for (auto h : {header_inode, header_name}) {
        if (text.size() < h.size() && h.substr(0, text.size()) == text) return parsed::cut_short;
        if (text.substr(0, h.size()) != h) continue;
        if (h != header_ours) return parsed::other_platform;
        text.remove_prefix(h.size());
        for (;;) {
            auto nl = text.find('\n');
            if (nl == std::string_view::npos) return parsed::cut_short;
            std::string_view line = text.substr(0, nl);
            text.remove_prefix(nl + 1);
            if (line == "end") return text.empty() && !files.empty() ? parsed::whole : parsed::no_record;
            files.emplace_back();
            if (!parse_line(line, pid, files.back())) return parsed::no_record;
        }
    }
    return parsed::no_record;
}

// What a name holds, of a recorded file's two versions.
enum class holds : unsigned char { nothing, new_file, earlier, other };

struct standing {
    holds final = holds::nothing, temp = holds::nothing, aside = holds::nothing;
    bool earlier_kept() const { return temp == holds::earlier || aside == holds::earlier; }
    bool earlier_anywhere() const { return earlier_kept() || final == holds::earlier; }
    bool new_anywhere() const { return temp == holds::new_file || final == holds::new_file; }
};

// True when the file at name holds the recorded new file's bytes, read
// back: a file of its size whose data never reached the disk is not.
bool holds_new_bytes(const os::dir_ref& d, const std::string& name, const recorded& r) {
    os::file_id id;
    const int fd = os::read_at(d, name.c_str(), id);
    if (fd < 0 || id.size != r.size) {
        if (fd >= 0) os::close_fd(fd);
        return false;
    }
    std::vector<char> buf(64 * 1024);
    file_sum sum;
    long got;
    while ((got = os::read_some(fd, buf.data(), buf.size())) > 0) sum.add(buf.data(), std::size_t(got));
    os::close_fd(fd);
    return got == 0 && sum.size() == r.size && sum.hex() == r.sum;
}

// Where a recorded file's versions stand now. By inode, each name is
// known by its identity; a file whose inode number is neither (the
// directory copied, as cp -a or a restore does) by its bytes: the new one
// by its checksum, else the earlier one by its size. By name (where there
// are no inode numbers, and names are never swapped), by the order in
// which the pass moves them. false with errno set when a name cannot be
// looked at.
bool look(const os::dir_ref& d, const recorded& r, standing& s) {
    os::file_id f, t, a;
    for (auto [name, id] : {std::pair{&r.final, &f}, {&r.temp, &t}, {&r.aside, &a}})
        if (!os::identify_at(d, name->c_str(), *id) && errno != ENOENT) return false;
    using type = os::file_id::type;
    auto what = [&](const std::string& name, const os::file_id& id, holds by_name) {
        if (id.kind == type::none) return holds::nothing;
        if (id.kind != type::regular) return holds::other;
        if (!os::ids_have_inodes) {
            if (by_name == holds::earlier) return r.had && id.size == r.old_size ? holds::earlier : holds::other;
            if (&name == &r.temp) return holds::new_file;  // only the run's new file ever stands there
            // A final name with no temporary beside it: the new file in place, or the earlier one where
            // the new file was never placed and is gone; the bytes tell.
            if (holds_new_bytes(d, name, r)) return holds::new_file;
            return r.had && id.size == r.old_size ? holds::earlier : holds::other;
        }
        const bool owners = id.uid == os::user_id();  // made by the record's owner, the runner
        if (id.ino == r.ino) return owners ? holds::new_file : holds::other;
        if (r.had && id.ino == r.old_ino) return id.size == r.old_size ? holds::earlier : holds::other;
        if (owners && id.size == r.size && holds_new_bytes(d, name, r)) return holds::new_file;
        return r.had && id.size == r.old_size ? holds::earlier : holds::other;
    };
    const bool t_there = t.kind != type::none, a_there = a.kind != type::none;
    s.temp = what(r.temp, t, holds::new_file);
    s.aside = what(r.aside, a, holds::earlier);
    s.final = what(r.final, f, t_there ? (a_there ? holds::other : holds::earlier) : holds::new_file);
    return true;
}

bool removed_at(const os::dir_ref& d, const std::string& name) {
    return os::remove_at(d, name.c_str()) || errno == ENOENT;
}

// Every new file whole: each put in place; once the names are on disk, the
// earlier copies go.
bool roll_forward(const os::dir_ref& d, const std::vector<recorded>& files) {
    standing s;
    for (const auto& r : files) {
        if (!look(d, r, s)) return false;
        staged_file::old_at old;
        if (s.temp == holds::new_file &&
            !place_names(d, r.temp.c_str(), r.final.c_str(), r.aside.c_str(), old))
            return false;
    }
    if (os::sync_dir(d) == os::dir_sync::failed) return false;
    for (const auto& r : files) {
        if (!look(d, r, s)) return false;
        if (s.temp == holds::earlier && !removed_at(d, r.temp)) return false;
        if (s.aside == holds::earlier && !removed_at(d, r.aside)) return false;
    }
    return true;
}

// A new file missing or damaged: every earlier file back at its final
// name, a new file with no earlier one back at its temporary name; once
// the names are on disk, the new files go.
bool roll_back(const os::dir_ref& d, const std::vector<recorded>& files) {
    standing s;
    for (const auto& r : files) {
        if (!look(d, r, s)) return false;
        const char* final = r.final.c_str();
        bool ok = true;
        if (s.temp == holds::earlier)
            ok = s.final == holds::nothing ? os::rename_at(d, r.temp.c_str(), final)
                                           : os::swap_at(d, r.temp.c_str(), final);
        else if (s.aside == holds::earlier)
            ok = (s.final == holds::nothing || os::rename_at(d, final, r.temp.c_str())) &&
                 os::rename_at(d, r.aside.c_str(), final);
        else if (!r.had && s.final == holds::new_file)
            ok = os::rename_at(d, final, r.temp.c_str());  // it had no earlier version
        if (!ok) return false;
        if (r.had && r.old_read_only) os::set_read_only_at(d, final, true);
    }
    if (os::sync_dir(d) == os::dir_sync::failed) return false;
    for (const auto& r : files) {
        if (!look(d, r, s)) return false;
        if (s.temp == holds::new_file && !removed_at(d, r.temp)) return false;
    }
    return true;
}

enum class outcome { finished, rolled_forward, put_back, stopped, failed };

// Finishes the replace of one whole record; what stops it is said here.
outcome finish_record(const os::dir_ref& d, const std::string& path, const std::vector<recorded>& files) {
    std::vector<standing> at(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!look(d, files[i], at[i])) return outcome::failed;
    auto stop = [&](const char* why) {
        diag(path, 0, "%s: nothing is changed; remove this record, and run again with both inputs to write a whole edition",
             why);
        return outcome::stopped;
    };
    bool finished = true, lost = false, still_old = false, forward = true, back = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const standing& s = at[i];
        const recorded& r = files[i];
        if (s.final == holds::other || s.temp == holds::other || s.aside == holds::other ||
            s.aside == holds::new_file) {
            diag(path, 0, "%s holds a file of neither edition of the earlier run's replace: nothing is changed; "
                          "remove this record to keep the files as they are, and run again with both inputs",
                 path_in(d, s.final == holds::other ? r.final : s.temp == holds::other ? r.temp : r.aside).c_str());
            return outcome::stopped;
        }
        finished = finished && !s.earlier_anywhere() && s.temp != holds::new_file;
        lost = lost || (r.had && !s.earlier_anywhere());
        still_old = still_old || s.final == holds::earlier;
        back = back && (!r.had || s.earlier_anywhere());
    }
    // A pass that had ended: the record alone is left.
    if (finished) return outcome::finished;
    if (lost && still_old) return stop("the earlier run's replace left files of both editions, and earlier copies are gone");
    for (std::size_t i = 0; forward && i < files.size(); ++i) {
        const standing& s = at[i];
        forward = s.new_anywhere() &&
                  holds_new_bytes(d, s.temp == holds::new_file ? files[i].temp : files[i].final, files[i]);
    }
    os::signals_held held;
    if (forward) return roll_forward(d, files) ? outcome::rolled_forward : outcome::failed;
    if (!back) return stop("neither edition of the earlier run's replace is whole: a new file is missing or damaged, and an earlier one is gone");
    return roll_back(d, files) ? outcome::put_back : outcome::failed;
}

// Why the file at a record's name is not to be trusted as one, or null.
// A record of another user's stops the run: others is set.
const char* distrust(const os::file_id& id, bool& others) {
    others = false;
    using type = os::file_id::type;
    if (id.kind == type::link) return "a symbolic link";
    if (id.kind != type::regular) return "not a regular file";
    if (id.links != 1) return "more than one link";
    if (id.uid != os::user_id()) {
        others = true;
        return "another user's";
    }
    if (id.mode & 022) return "group or others may write it";
    return nullptr;  // its size is bounded as it is read
}

// Reads the record at name whole into text. false with errno set on a
// failure to read; why set (and true) when it is not to be trusted.
bool read_record(const os::dir_ref& d, const std::string& name, const os::file_id& seen, std::string& text,
                 const char*& why) {
    text.clear();
    os::file_id id;
    const int fd = os::read_at(d, name.c_str(), id);
    if (fd < 0) {
        why = os::error_text(errno);
        return true;
    }
    if (!os::same_file(id, seen)) {
        os::close_fd(fd);
        why = "replaced while it was looked at";
        return true;
    }
    char buf[4096];
    long got;
    while (text.size() <= record_max && (got = os::read_some(fd, buf, sizeof buf)) > 0) text.append(buf, std::size_t(got));
    const os::keep_errno read;  // why the read failed, not the close
    os::close_fd(fd);
    if (text.size() > record_max) {
        why = "larger than any record";
        return true;
    }
    return got == 0;
}

}  // namespace

void record_text::add(std::string_view final, std::string_view temp, std::string_view aside, unsigned long long ino,
                      const file_sum& sum, const os::file_id& old) {
    if (text_.empty()) text_ = header_ours;
    text_.append(final).append("\t").append(temp).append("\t").append(aside).append("\t");
    text_.append(std::to_string(ino)).append("\t").append(std::to_string(sum.size())).append("\t");
    text_.append(sum.hex()).append("\t");
    if (old.kind == os::file_id::type::none) text_.append("-\t-");
    else text_.append(std::to_string(old.ino)).append("\t").append(std::to_string(old.size));
    text_.append(old.read_only ? "\tr\n" : "\t-\n");
}

bool record_text::write(const os::dir_ref& d, std::string& name) {
    text_ += "end\n";
    const int fd = create_unique(d, record_suffix, name);
    if (fd < 0) return false;
    bool written = os::write_all(fd, text_.data(), text_.size()) && os::sync_fd(fd);
    if (written) {
        written = os::close_fd(fd);
    } else {
        const os::keep_errno why;  // the write's or the sync's, not the close's
        os::close_fd(fd);
    }
    if (!written) {
        const os::keep_errno why;
        os::remove_at(d, name.c_str());
    }
    return written;
}

bool finish_earlier_replace(const os::dir_ref& d, bool locked, int lock_err) {
    auto cannot = [&](int err) {
        diag(d.path, 0, "cannot finish the earlier run's replace: %s", os::error_text(err));
        return false;
    };
    std::vector<std::string> names;
    if (!os::names_in(d, is_record_name, names)) return cannot(errno);
    if (names.empty()) return true;
    // Whether a cut-short record and the files it names can be told extra:
    // only where the names reach the disk in the order they were made.
    const os::dir_sync order = os::sync_dir(d);
    if (order == os::dir_sync::failed) return cannot(errno);
    if (order == os::dir_sync::unsupported) say_order_not_kept(d);
    std::vector<recorded> files;
    std::string text;
    for (const auto& name : names) {
        const std::string path = path_in(d, name);
        os::file_id id;
        if (!os::identify_at(d, name.c_str(), id)) {
            if (errno == ENOENT) continue;
            return cannot(errno);
        }
        bool others;
        const char* why = distrust(id, others);
        if (others) {
            diag(path, 0, "a record of an earlier replace owned by user %llu: that user finishes it by running pcdconv here, "
                          "or removes it", id.uid);
            return false;
        }
        if (!why && !read_record(d, name, id, text, why)) return cannot(errno);
        const parsed p = why ? parsed::no_record : parse_record(text, pid_of_name(name), files);
        if (p == parsed::no_record) {
            diag(path, 0, "not a record of a replace (%s): left as it is; remove it", why ? why : "not in a record's form");
            continue;
        }
        if (!locked) {
            diag(path, 0, "cannot finish the earlier run's replace without a lock on %s (%s): once no other run uses it, "
                          "remove this record and run again with both inputs", d.path.c_str(), os::error_text(lock_err));
            return false;
        }
        if (p == parsed::other_platform) {
            diag(path, 0, "a record of a build that identifies files another way, which this one cannot check: nothing "
                          "is changed; remove this record, and run again with both inputs to write a whole edition");
            return false;
        }
        if (p == parsed::cut_short) {
            // Written and synced before the first replace: cut short, it
            // began none, and the files it names are extra copies.
            if (order == os::dir_sync::unsupported) {
                diag(path, 0, "the record of an earlier replace is cut short: kept, with the files it may name");
                continue;
            }
            if (!removed_at(d, name)) return cannot(errno);
            diag(path, 0, "the record of an earlier replace is cut short: removed");
            continue;
        }
        const outcome o = finish_record(d, path, files);
        if (o == outcome::stopped) return false;
        if (o == outcome::failed || !removed_at(d, name)) return cannot(errno);
        if (o == outcome::put_back)
            diag(d.path, 0, "a new file of the earlier run's replace is missing or cut short: the earlier files are put back");
    }
    return true;
}

void remove_kept_records(const os::dir_ref& d, const std::vector<std::string>& published) {
    std::vector<std::string> names;
    if (!os::names_in(d, is_record_name, names) || names.empty()) return;
    std::vector<recorded> files;
    std::string text;
    for (const auto& name : names) {
        os::file_id id;
        bool others;
        const char* why = nullptr;
        if (!os::identify_at(d, name.c_str(), id) || distrust(id, others) || !read_record(d, name, id, text, why) ||
            why)
            continue;
        const std::string_view pid = pid_of_name(name);
        if (parse_record(text, pid, files) != parsed::cut_short) continue;
        bool all_published = true;
        for (const auto& r : files)
            all_published = all_published && std::find(published.begin(), published.end(), r.final) != published.end();
        if (!all_published || !os::remove_at(d, name.c_str())) continue;
        remove_own_temporaries(d, [&](std::string_view p) { return p == pid; });
    }
}

