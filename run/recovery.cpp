#include "recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "name_moves.h"
#include "pass_record.h"
#include "result_names.h"
#include "text/file_sum64.h"
#include "text/report.h"

namespace {

// What a name of a recorded file holds.
enum class holds : unsigned char { nothing, new_file, earlier, other };

// What the three names of one recorded file hold.
struct standing {
    holds final = holds::nothing, temp = holds::nothing, aside = holds::nothing;
};

// A checksum as records give it: SHA-256 from version 2 on, 64 bits in version 1.
std::string hex_of(const file_sum& s) { return s.hex(); }
std::string hex_of(const file_sum64& s) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)s.value());
    return text;
}

// The file at fd holds the recorded new file's bytes, read back: a file of
// its size whose data never reached the disk does not.
template <class Sum>
bool sums_to(int fd, const recorded& r) {
    std::vector<char> buf(64 * 1024);
    Sum sum;
    long got;
    while ((got = os::read_some(fd, buf.data(), buf.size())) > 0) sum.add(buf.data(), std::size_t(got));
    return got == 0 && sum.size() == r.size && hex_of(sum) == r.sum;
}

bool holds_new_bytes(const os::dir_ref& d, const record& rec, const std::string& name, const recorded& r) {
    os::file_id id;
    const int fd = os::read_at(d, name.c_str(), id);
    if (fd < 0) return false;
    const bool same = id.size == r.size && (rec.version == 1 ? sums_to<file_sum64>(fd, r) : sums_to<file_sum>(fd, r));
    os::close_fd(fd);
    return same;
}

// Whether the aside name counts: only where the pass stepped earlier files
// aside, or where the record does not say.
bool aside_counts(const record& rec) { return !rec.way_known || rec.way == name_way::move; }

// What a name holds. A new file is only ever the runner's (the record's
// owner); an earlier one only its noted owner's. By inode: the new file by
// its inode number; the earlier one by its size, and from version 2 on
// also its owner and modification time to the nanosecond, so that a copy
// of the directory (cp -a, a restore: new inode numbers) still tells them
// apart, the new one then by its checksum. By name (no inode numbers, and
// names are never exchanged): the temporary name holds only the new file,
// the aside name only the earlier one, the final name either.
holds what_is(const os::dir_ref& d, const record& rec, const recorded& r, const std::string& name,
              const os::file_id& id) {
    using type = os::file_id::type;
    if (id.kind == type::none) return holds::nothing;
    if (id.kind != type::regular) return holds::other;
    const bool earlier = r.had && id.size == r.old_size &&
                         (rec.version == 1 || (id.uid == r.old_uid && id.mtime_ns == r.old_mtime));
    if (!rec.by_inode) {
        if (&name == &r.temp) return holds::new_file;
        if (&name == &r.aside) return earlier ? holds::earlier : holds::other;
        if (holds_new_bytes(d, rec, name, r)) return holds::new_file;
        return earlier ? holds::earlier : holds::other;
    }
    // From version 2 on the earlier file's identity comes first: a copy
    // restored into a freed inode may get the number the new file had.
    if (earlier && rec.version > 1) return holds::earlier;
    const bool runners = id.uid == os::user_id();
    if (id.ino == r.ino) return runners ? holds::new_file : holds::other;
    if (earlier && id.ino == r.old_ino) return holds::earlier;
    if (runners && id.size == r.size && holds_new_bytes(d, rec, name, r)) return holds::new_file;
    // Version 1 knew an earlier file copied into a new inode by its size alone.
    return earlier && rec.version == 1 && id.ino != r.old_ino ? holds::earlier : holds::other;
}

// Where a recorded file's versions stand now. false with errno set when a
// name cannot be looked at.
bool look(const os::dir_ref& d, const record& rec, const recorded& r, standing& s) {
    os::file_id f, t, a;
    if (!os::identify_at(d, r.final.c_str(), f) && errno != ENOENT) return false;
    if (!os::identify_at(d, r.temp.c_str(), t) && errno != ENOENT) return false;
    if (aside_counts(rec) && !os::identify_at(d, r.aside.c_str(), a) && errno != ENOENT) return false;
    s.final = what_is(d, rec, r, r.final, f);
    s.temp = what_is(d, rec, r, r.temp, t);
    s.aside = what_is(d, rec, r, r.aside, a);
    return true;
}

file_names names_of(const recorded& r) { return {r.temp.c_str(), r.final.c_str(), r.aside.c_str()}; }

bool removed_at(const os::dir_ref& d, const std::string& name) {
    return os::remove_at(d, name.c_str()) || errno == ENOENT;
}

// What a whole record's files tell, file by file.
bool any_other(const standing& s) {
    // A new file at an aside name is none that a pass puts there.
    return s.final == holds::other || s.temp == holds::other || s.aside == holds::other || s.aside == holds::new_file;
}
bool finished(const standing& s, const recorded&) {
    // The final name may be empty: an output removed since the pass ended.
    return s.temp != holds::new_file && s.final != holds::earlier && s.temp != holds::earlier &&
           s.aside != holds::earlier;
}
bool earlier_there(const standing& s, const recorded& r) {
    return !r.had || s.final == holds::earlier || s.temp == holds::earlier || s.aside == holds::earlier;
}

// What the recovery does with a whole, trusted record.
enum class action { stop_other, finished, put_back, roll_forward, stop_neither };

struct files_now {
    const os::dir_ref& d;
    const record& rec;
    const std::vector<standing>& at;

    bool every(bool (*pred)(const standing&, const recorded&)) const {
        for (std::size_t i = 0; i < at.size(); ++i)
            if (!pred(at[i], rec.files[i])) return false;
        return true;
    }
    bool any_other_file() const {
        for (const auto& s : at)
            if (any_other(s)) return true;
        return false;
    }
    // Read back last, and only where no row above holds: the bytes of every new file.
    bool every_new_whole() const {
        for (std::size_t i = 0; i < at.size(); ++i) {
            const recorded& r = rec.files[i];
            const std::string* at_name = at[i].temp == holds::new_file    ? &r.temp
                                         : at[i].final == holds::new_file ? &r.final
                                                                          : nullptr;
            if (!at_name || !holds_new_bytes(d, rec, *at_name, r)) return false;
        }
        return true;
    }
};

// The rules, read top to bottom: the first row whose condition holds says
// what is done. The manual's table of the earlier run's replace has the
// same rows in the same order.
struct rule {
    const char* when;
    bool (*holds_now)(const files_now&);
    action then;
};
constexpr rule rules[] = {
    {"a name holds a file of neither edition", [](const files_now& n) { return n.any_other_file(); },
     action::stop_other},
    {"no new file waits at its temporary name, no earlier copy is left",
     [](const files_now& n) { return n.every(finished); }, action::finished},
    {"every new file whole", [](const files_now& n) { return n.every_new_whole(); }, action::roll_forward},
    {"every earlier file there", [](const files_now& n) { return n.every(earlier_there); }, action::put_back},
    {"otherwise", [](const files_now&) { return true; }, action::stop_neither},
};

// Puts the new file in place of the final name the record's way, by
// exchanging names where it does not say (version 1); where names cannot be
// exchanged (a pass that found so at its first file and did not end), by
// stepping the earlier file aside.
bool place(const os::dir_ref& d, const record& rec, const recorded& r) {
    earlier_at at;
    if (rec.way_known && rec.way == name_way::move) return place_names(d, name_way::move, names_of(r), at);
    return place_names(d, name_way::swap, names_of(r), at) ||
           (errno == ENOTSUP && place_names(d, name_way::move, names_of(r), at));
}

// Every new file whole: each put in place; once the names are on disk, the
// earlier copies go.
bool roll_forward(const os::dir_ref& d, const record& rec) {
    standing s;
    for (const auto& r : rec.files) {
        if (!look(d, rec, r, s)) return false;
        if (s.final != holds::new_file && !place(d, rec, r)) return false;
    }
    if (os::sync_dir(d) == os::dir_sync::failed) return false;
    for (const auto& r : rec.files) {
        if (!look(d, rec, r, s)) return false;
        if (s.temp == holds::earlier && !removed_at(d, r.temp)) return false;
        if (s.aside == holds::earlier && !removed_at(d, r.aside)) return false;
    }
    return true;
}

// Every earlier file back at its final name, a new file with no earlier one
// back at its temporary name; once the names are on disk, the new files go.
bool put_back(const os::dir_ref& d, const record& rec) {
    standing s;
    for (const auto& r : rec.files) {
        if (!look(d, rec, r, s)) return false;
        const earlier_at at = s.temp == holds::earlier    ? earlier_at::temp
                              : s.aside == holds::earlier ? earlier_at::aside
                                                          : earlier_at::none;
        if (!put_back_names(d, names_of(r), at, s.final == holds::new_file, r.had && r.old_read_only)) return false;
    }
    if (os::sync_dir(d) == os::dir_sync::failed) return false;
    for (const auto& r : rec.files) {
        if (!look(d, rec, r, s)) return false;
        if (s.temp == holds::new_file && !removed_at(d, r.temp)) return false;
    }
    return true;
}

// How every record that is not finished ends: the next run with both inputs writes a whole edition.
constexpr const char* by_whole_run = "a run with both inputs makes its step whole without it";

enum class outcome { finished, stopped, failed };

// Finishes the replace of one whole, trusted record by the first rule that
// holds; a stop is said here.
outcome finish_record(const os::dir_ref& d, const std::string& path, const record& rec) {
    std::vector<standing> at(rec.files.size());
    for (std::size_t i = 0; i < rec.files.size(); ++i)
        if (!look(d, rec, rec.files[i], at[i])) return outcome::failed;
    const files_now now{d, rec, at};
    const rule* row = rules;
    while (!row->holds_now(now)) ++row;
    os::signals_held held;
    switch (row->then) {
    case action::stop_other:
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (!any_other(at[i])) continue;
            const recorded& r = rec.files[i];
            const std::string& name = at[i].final == holds::other ? r.final : at[i].temp == holds::other ? r.temp : r.aside;
            diag(path, 0, "%s holds a file of neither edition of the earlier run's replace: nothing it names is moved; %s",
                 path_in(d, name).c_str(), by_whole_run);
            break;
        }
        return outcome::stopped;
    case action::stop_neither:
        diag(path, 0, "neither edition of the earlier run's replace is whole (a new file is missing or damaged, and an "
                      "earlier one is gone): nothing it names is moved; %s", by_whole_run);
        return outcome::stopped;
    case action::finished: return outcome::finished;
    case action::roll_forward: return roll_forward(d, rec) ? outcome::finished : outcome::failed;
    case action::put_back:
        if (!put_back(d, rec)) return outcome::failed;
        diag(d.path, 0, "a new file of the earlier run's replace is missing or cut short: the earlier files are put back");
        return outcome::finished;
    }
    return outcome::failed;
}

// What stands at a record's name, and how far it is trusted.
struct found {
    os::file_id id;
    std::string text;
    const char* why = nullptr;  // why it is no record, or an error's text
    int open_err = 0;           // why it could not be opened, where it could not
    parsed p = parsed::not_a_record;
    record rec;
};

// Reads the record at name whole into f.text, if it is the file f.id that
// was looked at. false with errno set on a failure to read; f.why set (and
// true) when what stands there is no record.
bool read_record(const os::dir_ref& d, const std::string& name, found& f) {
    f.text.clear();
    os::file_id id;
    const int fd = os::read_at(d, name.c_str(), id);
    if (fd < 0) {
        f.open_err = errno;
        f.why = os::error_text(errno);  // a file its owner may not read: said, and passed over
        return true;
    }
    if (!os::same_file(id, f.id)) {
        os::close_fd(fd);
        f.why = "replaced while it was looked at";
        return true;
    }
    char buf[4096];
    long got = 0;
    while (f.text.size() <= record_max && (got = os::read_some(fd, buf, sizeof buf)) > 0)
        f.text.append(buf, std::size_t(got));
    const os::keep_errno read;  // why the read failed, not the close
    os::close_fd(fd);
    if (f.text.size() > record_max) f.why = "larger than any record";
    return got >= 0 || f.why;
}

// Looks at what stands at a record's name and reads it where it may be one.
// false with errno set when it cannot be looked at or read.
bool take(const os::dir_ref& d, const std::string& name, found& f) {
    using type = os::file_id::type;
    if (!os::identify_at(d, name.c_str(), f.id)) return false;
    if (f.id.kind == type::link) f.why = "a symbolic link";
    else if (f.id.kind != type::regular) f.why = "not a regular file";
    else if (!read_record(d, name, f)) return false;
    if (!f.why) f.p = parse_record(f.text, pid_of_name(name), f.rec);
    return true;
}

// Some of the temporaries a whole record names stand as files of its owner's.
bool names_files_of_its_owner(const os::dir_ref& d, const found& f) {
    for (const auto& r : f.rec.files)
        for (const auto* name : {&r.temp, &r.aside}) {
            os::file_id id;
            if (os::identify_at(d, name->c_str(), id) && id.kind == os::file_id::type::regular && id.uid == f.id.uid)
                return true;
        }
    return false;
}

// Whose what stands at a record's name is, as the recovery takes it:
// another user's whole record that names files of its owner's, the
// runner's record, or no record at all (what the runner cannot read as one,
// or another user's that names nothing of theirs).
enum class whose { others, runners, no_record };

whose whose_record(const os::dir_ref& d, const found& f) {
    const bool runners = f.id.uid == os::user_id();
    if (!runners && f.p == parsed::whole && names_files_of_its_owner(d, f)) return whose::others;
    if (!runners || f.why || f.p == parsed::not_a_record) return whose::no_record;
    return whose::runners;
}

// Why a record of the runner's is in doubt, and how it is trusted again:
// way_out, then its path, then way_out_end; or_else, how it ends without
// that (a record this build can read goes with the run that writes its
// step whole; one it cannot read, by its owner once a whole run has ended).
// Null when it is not in doubt.
struct doubt {
    const char* what;
    const char* way_out;
    const char* way_out_end;
    const char* or_else;
};
const doubt* doubt_of(const found& f) {
    static constexpr const char* by_exit_0 = "remove it once a run with both inputs has ended with exit status 0";
    static constexpr doubt doubts[] = {
        {"group or others may write it", "chmod go-w ", " makes it trusted", by_whole_run},
        {"it has more than one link", "removing every other link to ", " makes it trusted", by_whole_run},
        {"it is of a version of pcdconv that this one does not know", "that version finishes ", "", by_exit_0},
        {"it identifies files as the build of another platform does", "that build finishes ", "", by_exit_0},
    };
    if (f.id.mode & 022) return &doubts[0];
    if (f.id.links != 1) return &doubts[1];
    if (f.p == parsed::other_version) return &doubts[2];
    if (f.p == parsed::other_platform) return &doubts[3];
    return nullptr;
}

// This run holds the lock and found records when it started: records of a
// step it has written are its to remove.
bool tidy_allowed = false;
// Records stood in result when the run started.
bool records_found = false;

}  // namespace

bool finish_earlier_replace(const os::dir_ref& d, bool locked, int lock_err) {
    tidy_allowed = records_found = false;
    auto cannot = [&](int err) {
        diag(d.path, 0, "cannot finish the earlier run's replace: %s", os::error_text(err));
        return false;
    };
    std::vector<std::string> names;
    if (!os::names_in(d, is_record_name, names)) {
        diag(d.path, 0, "cannot read the directory: %s", os::error_text(errno));
        return false;
    }
    if (names.empty()) return true;
    records_found = true;
    // Only a record found now can stand beside a step's new edition, the
    // run's own being removed by its pass: without one, no step looks again.
    tidy_allowed = locked;
    std::sort(names.begin(), names.end());  // said in the same order on every file system
    // Whether a cut-short record and the files it names can be told extra:
    // only where the names reach the disk in the order they were made.
    const os::dir_sync order = os::sync_dir(d);
    if (order == os::dir_sync::failed) return cannot(errno);
    if (order == os::dir_sync::unsupported) say_order_not_kept(d);
    for (const auto& name : names) {
        const std::string path = path_in(d, name);
        found f;
        if (!take(d, name, f)) {
            if (errno == ENOENT) continue;
            return cannot(errno);
        }
        const whose w = whose_record(d, f);
        if (w == whose::others) {
            diag(path, 0, "a record of an earlier replace owned by user %llu: nothing it names is moved; that user finishes "
                          "it by running pcdconv here, or %s", f.id.uid, by_whole_run);
            continue;
        }
        if (w == whose::no_record) {
            const char* why = f.why                         ? f.why
                              : f.p == parsed::not_a_record ? "not in a record's form"
                              : f.p == parsed::whole        ? "naming no file of its owner's"
                                                            : "not whole, or of another version or platform";
            diag(path, 0, "not a record of a replace (%s), owned by user %llu: left as it is; its owner removes it", why,
                 f.id.uid);
            continue;
        }
        if (const doubt* why = doubt_of(f)) {
            const std::string way_out = why->way_out + path + why->way_out_end;
            diag(path, 0, "the record of an earlier replace is in doubt (%s): nothing it names is moved; %s, or %s",
                 why->what, way_out.c_str(), why->or_else);
            continue;
        }
        if (!locked) {
            diag(path, 0, "cannot finish the earlier run's replace without a lock on %s (%s): nothing is changed; run "
                          "again where %s can be locked", d.path.c_str(), os::error_text(lock_err),
                 d.path.c_str());
            return false;
        }
        if (f.p == parsed::cut_short) {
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
        const outcome o = finish_record(d, path, f.rec);
        if (o == outcome::failed || (o == outcome::finished && !removed_at(d, name))) return cannot(errno);
    }
    return true;
}

bool replace_may_stand_before(const os::dir_ref& d, int step, const std::function<bool(std::string_view)>& written) {
    if (!records_found) return false;
    std::vector<std::string> names;
    if (!os::names_in(d, is_record_name, names)) return true;
    for (const auto& name : names) {
        found f;
        if (!take(d, name, f)) {
            if (errno == ENOENT) continue;
            return true;
        }
        // What is no record, or a record cut short, began no replace.
        if (whose_record(d, f) == whose::no_record || f.p == parsed::cut_short) continue;
        if (f.p != parsed::whole) return true;  // another version's or platform's: of any step
        for (const auto& r : f.rec.files)
            if (step_of_output(r.final) < step && !written(r.final)) return true;
    }
    return false;
}

void remove_records_of_step(const os::dir_ref& d, int step) {
    if (!tidy_allowed) return;
    std::vector<std::string> names;
    if (!os::names_in(d, is_record_name, names)) {
        diag_errno(d.path, "cannot remove the records of earlier replaces", errno);
        return;
    }
    for (const auto& name : names) {
        found f;
        if (!take(d, name, f) || f.open_err) {
            // One the runner may not read was said at the run's start, as no record.
            const int err = f.open_err ? f.open_err : errno;
            if (err != ENOENT && err != EACCES) diag_errno(path_in(d, name), "cannot remove the record of the replace", err);
            continue;
        }
        if (f.why || f.id.uid != os::user_id()) continue;
        if (f.p != parsed::whole && f.p != parsed::cut_short) continue;
        bool of_step = true;
        for (const auto& r : f.rec.files) of_step = of_step && step_of_output(r.final) == step;
        if (!of_step) continue;
        if (!os::remove_at(d, name.c_str())) {
            diag_errno(path_in(d, name), "cannot remove the record of the replace", errno);
            continue;
        }
        const std::string_view pid = pid_of_name(name);
        if (f.p == parsed::cut_short) {
            remove_own_temporaries(d, [&](std::string_view p) { return p == pid; });
            continue;
        }
        for (const auto& r : f.rec.files)
            for (const auto* n : {&r.temp, &r.aside})
                if (!remove_own_file(d, *n)) diag_errno(path_in(d, *n), "cannot remove the file of an earlier replace", errno);
    }
}
