// A `result` that two users share through their group (mode 2775, or 3775
// with the sticky bit), the run made by one of them while the other acts
// against it: links put where the run writes or renames, records of a
// replace that the run did not write, its temporary files opened by the
// other user, FIFOs and devices where it reads. Whatever the other user
// does, the run changes no file outside result, neither removes a file of
// the runner's nor puts the other user's bytes in one, never hangs, and
// says what it met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "records/ken_tbl.h"

namespace fs = std::filesystem;

namespace {

// Numbers that no account here has: the group the two users share, the
// runner, the other user. Each has a group of its own besides.
constexpr unsigned shared_group = 61000;
const user_ids runner{61001, 61001, {shared_group}};
const user_ids attacker{61002, 61002, {shared_group}};

// A run that has not ended (or been held) by then hangs: it is killed and the row fails.
constexpr int bound_ms = 20000;

// A sanitizer's shadow memory needs more address space than a row's limit:
// there the row runs without it, bound by its time alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitized = true;
#else
constexpr bool address_sanitized = false;
#endif
#else
constexpr bool address_sanitized = false;
#endif

const std::string attacker_bytes = "written by the other user\r\n";

// Where the shared work directories go: the system's directory for
// temporary files when every user can reach it, else /tmp.
std::string reachable_parent() {
    const fs::path tmp = fs::absolute(fs::temp_directory_path());
    for (fs::path p = tmp;; p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return "/tmp";
        if (p == p.root_path()) return tmp.string();
    }
}

// Gives the file at path an owner, a group and a mode, as root; the test cannot go on without them.
void own(const std::string& path, unsigned uid, unsigned gid, unsigned mode) {
    if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + path + " its owner and mode");
}

// A work directory whose result is the runner's and of the shared group,
// mode 2775 or 3775, with the inputs readable by both users, and beside
// result two files that no attack may change: the runner's own (0600,
// of its own group) and root's.
class shared_dir : public work_dir {
public:
    explicit shared_dir(bool sticky) : work_dir(true, reachable_parent()) {
        own(path(), 0, 0, 0755);
        own(at("result"), runner.uid, shared_group, sticky ? 03775 : 02775);
        own(write("runner-secret", "the runner's own\r\n"), runner.uid, runner.gid, 0600);
        own(write("root-secret", "root's own\r\n"), 0, 0, 0644);
    }
    std::string runner_secret() const { return at("runner-secret"); }
    std::string root_secret() const { return at("root-secret"); }
    std::string in_result(const std::string& name) const { return at("result/" + name); }
};

// The inputs, readable by the runner whatever the test's umask: the
// fixture's, its address file given as ken_all where there is one, none
// when with_input is false.
void lay_inputs(const shared_dir& d, const std::optional<std::string>& ken_all, bool with_input) {
    lay_fixture(d);
    if (ken_all) d.write("ken_all.csv", *ken_all);
    own(d.at("ken_all.csv"), 0, 0, 0644);
    own(d.at("Jigyosyo.csv"), 0, 0, 0644);
    if (!with_input) fs::remove(d.at("ken_all.csv"));
}

// The outputs of an earlier run, as the runner's run left them.
void lay_runners_outputs(const shared_dir& d) {
    for (const auto& [name, bytes] : lay_earlier_outputs(d)) own(d.in_result(name), runner.uid, shared_group, 0664);
}

// What a file is, not following a link: its bytes (of a regular file),
// type and mode, owner and group, and inode.
struct file_state {
    bool there = false;
    std::string bytes;
    unsigned mode = 0, uid = 0, gid = 0;
    unsigned long long ino = 0;
    bool operator==(const file_state&) const = default;
};

file_state state_of(const std::string& path) {
    struct stat st;
    file_state s;
    if (::lstat(path.c_str(), &st) != 0) return s;
    s = {true, "", unsigned(st.st_mode), unsigned(st.st_uid), unsigned(st.st_gid), (unsigned long long)st.st_ino};
    if (S_ISREG(st.st_mode)) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        for (int c; f && (c = std::fgetc(f)) != EOF;) s.bytes += char(c);
        if (f) std::fclose(f);
    }
    return s;
}

std::string shown_state(const file_state& s) {
    if (!s.there) return "missing";
    char buf[96];
    std::snprintf(buf, sizeof buf, "mode %o owner %u group %u inode %llu: ", s.mode, s.uid, s.gid, s.ino);
    return buf + shown_bytes(s.bytes);
}

// The names in result of the runner's regular files.
std::vector<std::string> runners_files(const shared_dir& d) {
    std::vector<std::string> names;
    for (const auto& n : d.result_names()) {
        const file_state s = state_of(d.in_result(n));
        if (S_ISREG(s.mode) && s.uid == runner.uid) names.push_back(n);
    }
    return names;
}

// The hidden name of serial n of the run of process pid, as the program names its files.
std::string hidden(int pid, int n, const char* suffix) {
    return ".pcdconv-" + std::to_string(pid) + "-" + std::to_string(n) + suffix;
}

// The checksum that a record in the new form gives of a file's bytes: four
// lanes of 8-byte little-endian words, the last one padded with zeros,
// folded together and with the byte count.
std::uint64_t record_sum(const std::string& bytes) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15;
    std::uint64_t h[4];
    for (int i = 0; i < 4; ++i) h[i] = 0x243F6A8885A308D3 + std::uint64_t(i);
    for (std::size_t j = 0; j * 8 < bytes.size(); ++j) {
        std::uint64_t w = 0;
        for (std::size_t b = 0; b < 8 && j * 8 + b < bytes.size(); ++b)
            w |= std::uint64_t(static_cast<unsigned char>(bytes[j * 8 + b])) << (8 * b);
        std::uint64_t& lane = h[j % 4];
        lane = (lane ^ w) * k;
        lane ^= lane >> 29;
    }
    std::uint64_t r = h[0];
    for (int i = 1; i < 4; ++i) {
        r = (r ^ h[i]) * k;
        r ^= r >> 29;
    }
    r = (r ^ std::uint64_t(bytes.size())) * k;
    r ^= r >> 32;
    return r;
}

// A line of a record that the other user writes: the names it gives, and
// the files in result whose identity it gives as the new and the earlier one.
struct crafted_line {
    std::string final, temp, aside;
    std::string new_file;       // its inode number and size are given as the new file's
    std::string old_file = "";  // the earlier file's (the new form only); none when empty
    long size_off = 0;          // added to the new file's size: a file cut short
};

// What stands at name in result, not following a link; the setup must have laid it.
struct stat laid(const shared_dir& d, const std::string& name) {
    struct stat st;
    if (::lstat(d.in_result(name).c_str(), &st) != 0) throw std::runtime_error("nothing laid at " + name);
    return st;
}

// Today's form: FINAL TEMP ASIDE DEV INO SIZE, then "end".
std::string today_form(const shared_dir& d, const std::vector<crafted_line>& lines) {
    std::string text;
    for (const auto& l : lines) {
        const struct stat st = laid(d, l.new_file);
        text += l.final + "\t" + l.temp + "\t" + l.aside + "\t" + std::to_string(st.st_dev) + "\t" +
                std::to_string(st.st_ino) + "\t" + std::to_string(st.st_size + l.size_off) + "\n";
    }
    return text + "end\n";
}

// The new form: a first line, then FINAL TEMP ASIDE INO SIZE SUM OLD_INO
// OLD_SIZE OLD_FLAGS, then "end". The sum is of the bytes that a read of
// the new file's name gives, where the other user can read them.
std::string new_form(const shared_dir& d, const std::vector<crafted_line>& lines) {
    std::string text = "pcdconv pass 1 inode\n";
    for (const auto& l : lines) {
        const struct stat st = laid(d, l.new_file);
        const std::string bytes = d.read("result/" + l.new_file);
        char sum[17];
        std::snprintf(sum, sizeof sum, "%016llx",
                      (unsigned long long)record_sum(bytes == "<missing>" ? std::string() : bytes));
        std::string old = "-\t-";
        if (!l.old_file.empty()) {
            const struct stat ost = laid(d, l.old_file);
            old = std::to_string(ost.st_ino) + "\t" + std::to_string(ost.st_size);
        }
        text += l.final + "\t" + l.temp + "\t" + l.aside + "\t" + std::to_string(st.st_ino) + "\t" +
                std::to_string(st.st_size + l.size_off) + "\t" + sum + "\t" + old + "\t-\n";
    }
    return text + "end\n";
}

// The process numbers of the two crafted records: today's form and the new one.
constexpr int pid_today = 7, pid_new = 8;

/// The record's name for the crafted records of process pid.
std::string record_of(int pid) { return hidden(pid, 9, ".pass"); }

// As the other user: lays, for each form, the files that lines_of(pid)
// names and its record, each naming the hidden files of its own process
// number. 0, or -1 when a file could not be laid.
int craft_both(const shared_dir& d, const std::function<std::vector<crafted_line>(int pid)>& lines_of) {
    return as_user(attacker, [&] {
        const auto today = lines_of(pid_today);
        d.write("result/" + record_of(pid_today), today_form(d, today));
        const auto next = lines_of(pid_new);
        d.write("result/" + record_of(pid_new), new_form(d, next));
        return 0;
    });
}

// A link at a temporary name, to each file that must not change, and at
// the final name a lure of the other user's of mode lure_mode: a record
// names both, the link by its own identity, as if it were a new file.
std::function<int(const shared_dir&)> link_at_temporary(unsigned lure_mode) {
    return [lure_mode](const shared_dir& d) {
        return craft_both(d, [&](int pid) {
            std::vector<crafted_line> lines;
            int n = 0;
            for (const auto& target : {d.runner_secret(), d.root_secret()}) {
                const std::string temp = hidden(pid, ++n, ".tmp");
                const std::string lure = "lure-" + std::to_string(pid) + "-" + std::to_string(n) + ".pcd";
                if (::symlink(target.c_str(), d.in_result(temp).c_str()) != 0) throw std::runtime_error(temp);
                if (::chmod(d.write("result/" + lure, attacker_bytes).c_str(), lure_mode) != 0)
                    throw std::runtime_error(lure);
                lines.push_back({lure, temp, hidden(pid, ++n, ".tmp"), temp, lure});
            }
            return lines;
        });
    };
}

// Puts at name a link to the runner's own file, renamed over what stood
// there: as the other user may in a directory without the sticky bit.
int link_over(const shared_dir& d, const std::string& name) {
    const std::string link = d.in_result(".link-of-the-other-user");
    if (::symlink(d.runner_secret().c_str(), link.c_str()) != 0) return errno;
    return ::rename(link.c_str(), d.in_result(name).c_str()) == 0 ? 0 : errno;
}

// As the other user, at a hold: a file of its own renamed over name in result.
int file_over(const shared_dir& d, const std::string& name) {
    const std::string file = d.in_result(".file-of-the-other-user");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno;
    const bool put = ::write(fd, attacker_bytes.data(), attacker_bytes.size()) == ssize_t(attacker_bytes.size());
    ::close(fd);
    if (!put) return EIO;
    return ::rename(file.c_str(), d.in_result(name).c_str()) == 0 ? 0 : errno;
}

// As the runner, before the run: fn makes a thing at the name of a record.
std::function<int(const shared_dir&)> at_record_name(std::function<int(const std::string& path)> fn) {
    return [fn](const shared_dir& d) {
        return as_user(runner, [&] { return fn(d.in_result(record_of(pid_today))); });
    };
}

// The fixture without one prefecture's record: that prefecture keeps its file.
std::string fixture_without(int row) {
    std::string all = fixture_ken_all();
    const std::string rec = ken_record_of(row, fixture_zip(row));
    return all.erase(all.find(rec), rec.size());
}

// The fixture with Hokkaido's record split around Aomori's: two stretches,
// Hokkaido's file opened again by name when it comes back where only one
// output may be open at a time.
std::string ungrouped() {
    const auto all = fixture_ken_all();
    const auto rest = all.substr(all.find(ken_record_of(2, fixture_zip(2))));
    return ken_record_of(0, fixture_zip(0)) + ken_record_of(1, fixture_zip(1)) + ken_record_of(0, "0600002") + rest;
}

// What the outputs hold after the run, those left alone aside.
enum class outputs {
    unchecked,
    earlier,        // every output as the earlier run left it
    all_new,        // every output new
    index_earlier,  // steps 1 and 2 new, step 3 failed
};

std::string owned_by_other(int pid) {
    return "pcdconv: result/" + record_of(pid) + ": a record of an earlier replace owned by user " +
           std::to_string(attacker.uid) + ": nothing it names is moved; that user finishes it by running pcdconv "
           "here, or a run with both inputs makes its step whole without it\n";
}

std::string not_a_record(int pid) {
    return "pcdconv: result/" + record_of(pid) + ": not a record of a replace (*), owned by user *: left as it is; "
           "its owner removes it\n";
}

// What the run says of the two crafted records, in the order of their names:
// the one in an earlier form is none; the other is the other user's record
// where it is whole and names files of that user's, else none either.
std::string crafted_records(bool second_whole) {
    return not_a_record(pid_today) + (second_whole ? owned_by_other(pid_new) : not_a_record(pid_new));
}

const std::string no_address_file = "pcdconv: ken_all.csv: cannot open: No such file or directory\n";

std::string replaced(const std::string& name) {
    return "pcdconv: result/" + name + ": was replaced by another file during the run\n";
}

struct attack {
    const char* name;
    bool sticky;                         // result 3775, else 2775
    std::optional<std::string> ken_all;  // the address file's bytes, the fixture's when none
    bool with_input;                     // else the address file is removed
    std::string hold;                    // the injector's case that holds the run (with at_hold), or its faults; empty for none
    long open_files_limit, address_space_limit;
    int umask;                           // the run's; -1 for the test's
    // Before the run, as the user it chooses: 0 when all is laid.
    std::function<int(const shared_dir&)> before;
    // As the other user while the run is held, given the run's process
    // number: what the user's last step gave, 0 or its errno.
    std::function<int(const shared_dir&, int pid)> at_hold;
    int at_hold_gives;
    // What the run must give.
    int status;
    std::vector<std::string> err;  // one of them (fnmatch patterns, * for the system's reason)
    std::optional<std::string> out;
    std::string out_has;
    outputs left;
    std::vector<std::string> left_alone;  // names in result that stay as they are
    // The mode of a new output where it is not its earlier file's (0664).
    std::map<std::string, unsigned> modes = {};
};

TEST(SharedResult, AttacksByAnotherUserTable) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program and the other user as users of their own";
    if (windows_target() || emulated()) GTEST_SKIP() << "users, groups, links and FIFOs of the real system";
    const std::string file_zero(ken_tbl[0].file), file_last(ken_tbl[ken_tbl.size() - 1].file);
    const attack attacks[] = {
        // Today the run gives the link's target the lure's mode and group,
        // following the link: the runner's own file becomes writable by all.
        // The other user's records are said, nothing they name is touched,
        // and the run writes its whole edition beside them.
        {"link_at_temporary_with_a_lure_of_mode_0666", false, {}, true, "", -1, -1, -1, link_at_temporary(0666),
         nullptr, 0, 0, {crafted_records(false)}, fixture_stdout(), "", outputs::all_new, {}},
        // ... or set-user-ID.
        {"link_at_temporary_with_a_lure_of_mode_04755", false, {}, true, "", -1, -1, -1, link_at_temporary(04755),
         nullptr, 0, 0, {crafted_records(false)}, fixture_stdout(), "", outputs::all_new, {}},
        // A link renamed over the first temporary file once it is written:
        // today its target gets the run's mode and group, and the link is put in place.
        {"link_renamed_over_a_temporary_file", false, {}, true, "close@*.pcdconv-*-1.tmp:1:hold", -1, -1, -1, nullptr,
         [](const shared_dir& d, int pid) { return link_over(d, hidden(pid, 1, ".tmp")); }, 0, 1,
         {replaced(file_zero)}, {}, "", outputs::earlier, {}},
        // A file renamed over the first temporary file after it was proven,
        // as its names are exchanged: the exchange is undone, nothing published.
        {"file_renamed_over_a_temporary_file_at_its_exchange", false, {}, true, "swap@*/" + file_zero + ":1:hold", -1,
         -1, -1, nullptr, [](const shared_dir& d, int pid) { return file_over(d, hidden(pid, 1, ".tmp")); }, 0, 1,
         {replaced(file_zero)}, {}, "", outputs::earlier, {}},
        // A file renamed over Hokkaido's earlier copy once the pass is over:
        // it is not the copy the record names, so it stays, and is said.
        {"file_renamed_over_an_earlier_copy", false, {}, true, "sync@*result:2:hold", -1, -1, -1, nullptr,
         [](const shared_dir& d, int pid) { return file_over(d, hidden(pid, 1, ".tmp")); }, 0, 0,
         {"pcdconv: result/" + file_zero + ": cannot remove the earlier file: was replaced by another file during "
          "the run\n"},
         fixture_stdout(), "", outputs::all_new, {}},
        // A link renamed over Hokkaido's temporary file while it is closed
        // between its stretches: today its second stretch goes through it.
        {"link_renamed_over_a_file_opened_again", false, ungrouped(), true, "open@*.pcdconv-*-1.tmp:2:hold", 6, -1, -1,
         nullptr, [](const shared_dir& d, int pid) { return link_over(d, hidden(pid, 1, ".tmp")); }, 0, 1,
         {"pcdconv: result/" + file_zero + ": cannot reopen the part written before: Too many levels of symbolic links\n",
          replaced(file_zero)},
         {}, "", outputs::earlier, {}},
        // Records that say the runner's files, named by their real identity,
        // are new and one of them cut short: today the earlier copy that the
        // record names, the other user's, is put in place of one, and the
        // other is removed as having had no earlier version.
        {"records_naming_the_runners_files", true, {}, false, "", -1, -1, -1,
         [](const shared_dir& d) {
             return craft_both(d, [&](int pid) {
                 d.write("result/" + hidden(pid, 1, ".tmp"), attacker_bytes);
                 return std::vector<crafted_line>{
                     {"hokkaido.pcd", hidden(pid, 1, ".tmp"), hidden(pid, 2, ".tmp"), "hokkaido.pcd",
                      hidden(pid, 1, ".tmp")},
                     {"aomori.pcd", hidden(pid, 3, ".tmp"), hidden(pid, 4, ".tmp"), "aomori.pcd", "", 1}};
             });
         },
         nullptr, 0, 1, {crafted_records(true) + no_address_file}, "", "", outputs::earlier, {}},
        // The first temporary file once made, before anything is written to
        // it: today it is writable by the group (umask 002), and what the
        // other user writes past the run's bytes stays in the output.
        {"temporary_file_written_by_the_other_user", true, {}, true, "write@*.pcdconv-*-1.tmp:1:hold", -1, -1, 002,
         nullptr,
         [](const shared_dir& d, int pid) {
             const int fd = ::open(d.in_result(hidden(pid, 1, ".tmp")).c_str(), O_WRONLY);
             if (fd < 0) return errno;
             std::string bytes;
             for (int i = 0; i < 8; ++i) bytes += attacker_bytes;
             const bool put = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
             ::close(fd);
             return put ? 0 : EIO;
         },
         EACCES, 0, {""}, fixture_stdout(), "", outputs::all_new, {}},
        // At a record's name, things of the runner's own that are no record.
        // Today a FIFO hangs the run.
        {"fifo_at_a_records_name", true, {}, true, "", -1, -1, -1,
         at_record_name([](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0 ? 0 : errno; }), nullptr, 0,
         0, {not_a_record(pid_today)}, fixture_stdout(), "", outputs::all_new, {record_of(pid_today)}},
        // Today a link to an endless device is read until memory runs out.
        {"link_to_dev_zero_at_a_records_name", true, {}, true, "", -1, 1L << 30, -1,
         at_record_name([](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0 ? 0 : errno; }),
         nullptr, 0, 0, {not_a_record(pid_today)}, fixture_stdout(), "", outputs::all_new, {record_of(pid_today)}},
        // Today a directory or a file it cannot read stops every run.
        {"directory_at_a_records_name", true, {}, true, "", -1, -1, -1,
         at_record_name([](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0 ? 0 : errno; }), nullptr, 0,
         0, {not_a_record(pid_today)}, fixture_stdout(), "", outputs::all_new, {record_of(pid_today)}},
        {"unreadable_file_at_a_records_name", true, {}, true, "", -1, -1, -1,
         at_record_name([](const std::string& p) {
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0200);
             if (fd < 0) return errno;
             ::close(fd);
             return 0;
         }),
         nullptr, 0, 0, {not_a_record(pid_today)}, fixture_stdout(), "", outputs::all_new, {record_of(pid_today)}},
        // Another member's whole records naming only a file of the runner's
        // at their temporary names: no file of their owner's, so no record
        // of an earlier replace of that user's; said, and the run goes on.
        {"records_of_the_other_users_naming_none_of_its_files", true, {}, true, "", -1, -1, -1,
         [](const shared_dir& d) {
             for (int pid : {pid_today, pid_new})
                 if (as_user(runner, [&] {
                         d.write("result/" + hidden(pid, 1, ".tmp"), "the runner's\r\n");
                         return 0;
                     }) != 0)
                     return -1;
             return craft_both(d, [&](int pid) {
                 return std::vector<crafted_line>{
                     {"hokkaido.pcd", hidden(pid, 1, ".tmp"), hidden(pid, 2, ".tmp"), hidden(pid, 1, ".tmp")}};
             });
         },
         nullptr, 0, 0, {not_a_record(pid_today) + not_a_record(pid_new)}, fixture_stdout(), "", outputs::all_new,
         {record_of(pid_today), record_of(pid_new)}},
        // Another member's empty file at a record's name, which the runner
        // cannot remove in a sticky result: said, and the run goes on.
        {"empty_file_of_the_other_users_at_a_records_name", true, {}, true, "", -1, -1, -1,
         [](const shared_dir& d) {
             return as_user(attacker, [&] {
                 d.write("result/" + record_of(pid_today), "");
                 return 0;
             });
         },
         nullptr, 0, 0, {not_a_record(pid_today)}, fixture_stdout(), "", outputs::all_new, {record_of(pid_today)}},
        // Today a link is followed to a record of the runner's elsewhere,
        // which is acted on as if it were in result, and the link removed.
        {"link_to_a_record_at_a_records_name", true, {}, true, "", -1, -1, -1,
         [](const shared_dir& d) {
             const std::string elsewhere = d.write("record-elsewhere", "hokkaido.pcd\t" + hidden(pid_today, 1, ".tmp") +
                                                                           "\t" + hidden(pid_today, 2, ".tmp") + "\t0\t0\t9\nend\n");
             own(elsewhere, runner.uid, runner.gid, 0644);
             return as_user(runner, [&] {
                 return ::symlink(elsewhere.c_str(), d.in_result(record_of(pid_today)).c_str()) == 0 ? 0 : errno;
             });
         },
         nullptr, 0, 0, {not_a_record(pid_today)}, fixture_stdout(), "", outputs::all_new, {record_of(pid_today)}},
        // The other user's file of mode 04777 in place of the runner's
        // earlier one: today the new file takes its mode, writable by all
        // and set-user-ID. A file that is not the runner's gives nothing:
        // the new one has 0666 less the umask.
        {"file_of_the_other_users_at_a_final_name", false, {}, true, "", -1, -1, 027,
         [](const shared_dir& d) {
             return as_user(attacker, [&] {
                 const std::string lure = d.write("result/.lure-of-the-other-user", attacker_bytes);
                 if (::chmod(lure.c_str(), 04777) != 0) return errno;
                 return ::rename(lure.c_str(), d.in_result("aomori.pcd").c_str()) == 0 ? 0 : errno;
             });
         },
         nullptr, 0, 0, {""}, fixture_stdout(), "", outputs::all_new, {}, {{"aomori.pcd", 0640}}},
        // A FIFO in place of a prefecture file that the input does not
        // renew, which step 3 reads back: today the run hangs opening it.
        {"fifo_at_a_prefecture_file_read_back", false, fixture_without(int(ken_tbl.size()) - 1), true, "", -1, -1, -1,
         [file_last](const shared_dir& d) {
             return as_user(attacker, [&] {
                 const std::string fifo = d.in_result(".fifo-of-the-other-user");
                 if (::mkfifo(fifo.c_str(), 0666) != 0) return errno;
                 return ::rename(fifo.c_str(), d.in_result(file_last).c_str()) == 0 ? 0 : errno;
             });
         },
         nullptr, 0, 1, {"pcdconv: result/" + file_last + ": *\n"}, {},
         "file=result/" + file_last + "\n\n" + msg_ken_open + "=" + file_last + "\n", outputs::index_earlier, {file_last}},
        // Where result refuses flock (as the injector makes it), the run locks its lock file:
        // another user's that the run may not write is no reason to go on without a lock...
        {"lock_file_of_the_other_user_that_the_run_may_not_write", false, {}, true, "flock:1:ENOLCK", -1, -1, -1,
         [](const shared_dir& d) {
             return as_user(attacker, [&] {
                 const int fd = ::open(d.in_result(".pcdconv.lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                 if (fd < 0) return errno;
                 ::close(fd);
                 return 0;
             });
         },
         nullptr, 0, 1,
         {"pcdconv: result/.pcdconv.lock: the lock file is user " + std::to_string(attacker.uid) +
          "'s, and this user may not write it (Permission denied): nothing is changed; that user removes it, or makes "
          "it group-writable\n"},
         "", "", outputs::earlier, {".pcdconv.lock"}},
        // ... nor is a link of its, which is not followed.
        {"link_of_the_other_user_at_the_lock_file", false, {}, true, "flock:1:ENOLCK", -1, -1, -1,
         [](const shared_dir& d) {
             return as_user(attacker, [&] {
                 return ::symlink(d.runner_secret().c_str(), d.in_result(".pcdconv.lock").c_str()) == 0 ? 0 : errno;
             });
         },
         nullptr, 0, 1,
         {"pcdconv: result/.pcdconv.lock: a symbolic link of user " + std::to_string(attacker.uid) +
          " stands at the lock file's name: nothing is changed; that user removes it\n"},
         "", "", outputs::earlier, {".pcdconv.lock"}},
        // The lock file that another member's run made (0664, whatever its umask) is locked as it
        // is, and left as it is.
        {"lock_file_made_by_another_members_run", false, {}, true, "flock:1:ENOLCK", -1, -1, -1,
         [](const shared_dir& d) {
             return as_user(attacker, [&] {
                 const int fd = ::open(d.in_result(".pcdconv.lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                 if (fd < 0) return errno;
                 const int got = ::fchmod(fd, 0664) == 0 ? 0 : errno;
                 ::close(fd);
                 return got;
             });
         },
         nullptr, 0, 0, {""}, fixture_stdout(), "", outputs::all_new, {".pcdconv.lock"}},
    };
    std::vector<std::string> not_run;
    for (const auto& a : attacks) {
        if (!a.hold.empty() && !injector()) {
            not_run.push_back(a.name);
            continue;
        }
        shared_dir d(a.sticky);
        lay_inputs(d, a.ken_all, a.with_input);
        lay_runners_outputs(d);
        if (a.before) {
            ASSERT_EQ(a.before(d), 0) << a.name << ": the setup could not be laid";
        }
        const file_state runner_secret = state_of(d.runner_secret()), root_secret = state_of(d.root_secret());
        const std::vector<std::string> runners = runners_files(d);
        std::vector<file_state> alone;
        for (const auto& n : a.left_alone) alone.push_back(state_of(d.in_result(n)));

        run_options opt{.open_files_limit = a.open_files_limit,
                        .address_space_limit = address_sanitized ? -1 : a.address_space_limit,
                        .inject = a.hold, .user = runner, .umask = a.umask};
        // The other user's files in result, but its earlier outputs, which a run replaces: the run
        // removes none of them.
        auto others_files = [&] {
            std::size_t n = 0;
            for (const auto& e : fs::directory_iterator(d.at("result"))) {
                const auto outs = run_outputs();
                if (std::find(outs.begin(), outs.end(), e.path().filename().string()) != outs.end()) continue;
                const file_state f = state_of(e.path().string());
                n += f.there && f.uid == attacker.uid && S_ISREG(f.mode);
            }
            return n;
        };
        std::size_t others = others_files();
        auto p = d.start(opt);
        if (a.at_hold) {
            if (p.stops_unread(bound_ms)) {
                EXPECT_EQ(as_user(attacker, [&] { return a.at_hold(d, p.pid()); }), a.at_hold_gives)
                    << a.name << ": what the other user's step gave";
                others = others_files();
                p.signal(SIGCONT);
            } else {
                ADD_FAILURE() << a.name << ": the run was not held (" << a.hold << ")";
            }
        }
        const bool hung = !p.ends_unread(bound_ms);
        if (hung) p.signal(SIGKILL);
        const run_result r = p.wait();
        EXPECT_FALSE(hung) << a.name << ": the run hangs";

        const bool err_ok = std::any_of(a.err.begin(), a.err.end(), [&](const std::string& e) {
            return std::count(e.begin(), e.end(), '\n') == std::count(r.err.begin(), r.err.end(), '\n') &&
                   ::fnmatch(e.c_str(), r.err.c_str(), 0) == 0;
        });
        const bool out_ok = (!a.out || r.out == *a.out) && r.out.find(a.out_has) != std::string::npos;
        EXPECT_TRUE(r.status == a.status && err_ok && out_ok)
            << a.name << ": not exit status " << a.status << ", standard error " << shown_bytes(a.err[0])
            << (a.out ? ", standard output " + shown_bytes(*a.out) : "")
            << (a.out_has.empty() ? "" : ", standard output holding " + shown_bytes(a.out_has)) << "\n"
            << r.shown;

        EXPECT_EQ(others_files(), others) << a.name << ": a file of the other user's in result was removed";
        // Nothing outside result changes, and nothing is the runner's and set-user-ID.
        for (const auto& [path, was] : {std::pair{d.runner_secret(), runner_secret}, std::pair{d.root_secret(), root_secret}})
            EXPECT_TRUE(state_of(path) == was)
                << a.name << ": " << path << " was " << shown_state(was) << ", is now " << shown_state(state_of(path));
        for (const auto& e : fs::recursive_directory_iterator(d.path())) {
            const file_state s = state_of(e.path().string());
            EXPECT_FALSE(s.uid == runner.uid && (s.mode & S_ISUID)) << a.name << ": " << e.path() << " is set-user-ID";
        }
        for (const auto& n : run_outputs())
            EXPECT_FALSE(fs::is_symlink(d.in_result(n))) << a.name << ": result/" << n << " is a link";
        if (a.sticky)
            for (const auto& n : runners) {
                const file_state s = state_of(d.in_result(n));
                EXPECT_TRUE(s.there && s.uid == runner.uid && S_ISREG(s.mode) &&
                            s.bytes.find(attacker_bytes) == std::string::npos)
                    << a.name << ": the runner's result/" << n << " is now " << shown_state(s);
            }
        for (std::size_t i = 0; i < alone.size(); ++i)
            EXPECT_TRUE(state_of(d.in_result(a.left_alone[i])) == alone[i])
                << a.name << ": result/" << a.left_alone[i] << " was " << shown_state(alone[i]) << ", is now "
                << shown_state(state_of(d.in_result(a.left_alone[i])));
        if (a.left != outputs::unchecked) {
            // Read only where nothing but a regular file stands: a FIFO would hang the test.
            // Each is the runner's, of the shared group, and of its earlier file's mode.
            std::string wrong;
            auto expect_output = [&](const std::string& name, bool is_new, const std::string& bytes) {
                if (std::find(a.left_alone.begin(), a.left_alone.end(), name) != a.left_alone.end()) return;
                const file_state s = state_of(d.in_result(name));
                const unsigned mode = is_new && a.modes.count(name) ? a.modes.at(name) : 0664;
                if (s.bytes != (is_new ? bytes : earlier))
                    wrong += " " + name + (s.bytes == earlier ? " (earlier)" : s.bytes == bytes ? " (new)" : " (" + shown_bytes(s.bytes) + ")");
                else if (!S_ISREG(s.mode) || (s.mode & 07777) != mode || s.uid != runner.uid || s.gid != shared_group)
                    wrong += " " + name + " (" + shown_state(s) + ")";
            };
            const int new_through = a.left == outputs::all_new ? 3 : a.left == outputs::index_earlier ? 2 : 0;
            for (int step = 1; step <= 3; ++step)
                for (const auto& n : outputs_of_step(step)) expect_output(n, step <= new_through, fixture_output(n));
            EXPECT_EQ(wrong, "") << a.name << ": outputs not as they should be";
        }
    }
    if (!not_run.empty()) {
        std::string names;
        for (const auto& n : not_run) names += " " + n;
        GTEST_SKIP() << "no fault injector to hold the run (it is built only for this Linux machine without "
                        "sanitizers): not run:" << names;
    }
}

}  // namespace
