// A run killed in the middle of step 1's pass, then a result that the next
// run cannot take at its word: the record made writable by the group, a
// hard-link snapshot beside it, the whole directory copied into new files.
// Whatever it doubts, the run moves nothing until a run with both inputs
// has put a whole new edition in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "fixture.h"
#include "records/ken_tbl.h"
#include "text/file_sum.h"

namespace fs = std::filesystem;

namespace {

// Every file in result, hidden ones included, by name, and its bytes.
result_files everything_in(const work_dir& dir) {
    result_files files;
    for (const auto& n : dir.result_names()) files[n] = dir.read("result/" + n);
    return files;
}

// Copies every file of from into the directory to as cp -a does: new
// files, the same bytes, modes and modification times to the nanosecond.
void copy_keeping_times(const std::string& from, const std::string& to) {
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string target = to + "/" + e.path().filename().string();
        fs::copy_file(e.path(), target);
        struct stat st;
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        ASSERT_EQ(::chmod(target.c_str(), st.st_mode & 07777), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    }
}

bool all_new(const work_dir& dir) {
    for (int i = 0; i < int(ken_files().size()); ++i)
        if (dir.read("result/" + ken_files()[i]) != fixture_ken_file(i)) return false;
    return dir.read("result/jigyosyo.pcd") == fixture_jigyosyo_pcd() && dir.read("result/zipmap.pcd") == fixture_zipmap();
}

TEST(EarlierReplace, DoubtMovesNothingUntilAWholeRunTable) {
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const std::string no_input = "pcdconv: ken_all.csv: cannot open: No such file or directory\n";
    auto in_doubt = [](const std::string& rec, const std::string& why, const std::string& way_out) {
        return "pcdconv: result/" + rec + ": the record of an earlier replace is in doubt (" + why +
               "): nothing it names is moved; " + way_out + ", or a run with both inputs makes its step whole "
               "without it\n";
    };
    enum class change { group_writable, second_link, copied, others_files_aside };
    struct {
        const char* name;
        change what;
    } cases[] = {
        {"record_made_group_writable", change::group_writable},
        {"hard_link_snapshot_beside_it", change::second_link},
        {"copied_into_new_files", change::copied},
        // Another member's files of the earlier files' sizes at the names a
        // pass that steps files aside would use: this pass exchanged names,
        // so they are none of its files, and stay as they are.
        {"another_users_files_at_the_aside_names", change::others_files_aside},
    };
    for (const auto& c : cases) {
        if (c.what == change::others_files_aside && ::geteuid() != 0) continue;  // needs to give files away
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        // Killed at the 20th exchange: 19 prefecture files new, 28 earlier.
        const auto killed = dir.run({.inject = "swap@*/" + std::string(ken_tbl[19].file) + ":1:kill"});
        ASSERT_EQ(killed.status, 128 + SIGKILL) << c.name << "\n" << killed.shown;
        ASSERT_EQ(records_in(dir).size(), 1u) << c.name;
        const std::string rec = records_in(dir)[0];
        const std::string ken_all = dir.read("ken_all.csv"), jigyosyo = dir.read("Jigyosyo.csv");
        fs::remove(dir.at("ken_all.csv"));
        fs::remove(dir.at("Jigyosyo.csv"));

        work_dir copy;
        const work_dir& where = c.what == change::copied ? copy : dir;
        std::string said;
        if (c.what == change::group_writable) {
            for (const auto& n : dir.result_names()) fs::permissions(dir.at("result/" + n), fs::perms::group_write, fs::perm_options::add);
            said = in_doubt(rec, "group or others may write it", "chmod go-w result/" + rec + " makes it trusted");
        } else if (c.what == change::second_link) {
            fs::create_directory(dir.at("snap"));
            for (const auto& n : dir.result_names()) fs::create_hard_link(dir.at("result/" + n), dir.at("snap/" + n));
            said = in_doubt(rec, "it has more than one link", "removing every other link to result/" + rec +
                                                                  " makes it trusted");
        } else if (c.what == change::copied) {
            copy_keeping_times(dir.at("result"), copy.at("result"));
        } else {
            // The third name of each file's line of the record (after its first line, before "end").
            std::istringstream lines(dir.read("result/" + rec));
            std::string line, final, temp, aside;
            std::getline(lines, line);
            while (std::getline(lines, line) && line != "end") {
                std::istringstream fields(line);
                std::getline(fields, final, '\t');
                std::getline(fields, temp, '\t');
                std::getline(fields, aside, '\t');
                ASSERT_EQ(::chown(dir.write("result/" + aside, earlier).c_str(), 61002, 61002), 0) << aside;
            }
        }
        const result_files before = everything_in(where);

        // A run without inputs: in doubt, nothing moves; a copy is known by
        // its owners, sizes and times, and rolled forward.
        const auto next = where.run();
        EXPECT_EQ(next.status, 1) << c.name << "\n" << next.shown;
        EXPECT_EQ(next.err, said + no_input) << c.name << "\n" << next.shown;
        if (c.what == change::copied || c.what == change::others_files_aside) {
            for (int i = 0; i < int(ken_files().size()); ++i)
                EXPECT_EQ(where.read("result/" + ken_files()[i]), fixture_ken_file(i)) << c.name << ": " << ken_files()[i];
            EXPECT_TRUE(records_in(where).empty()) << c.name << "\n" << next.shown;
            for (const auto& t : temporaries_in(where)) {
                struct stat st = {};
                ::lstat(where.at("result/" + t).c_str(), &st);
                EXPECT_EQ(st.st_uid, 61002u) << c.name << ": the run's own result/" << t << " stays";
                EXPECT_EQ(where.read("result/" + t), earlier) << c.name << ": result/" << t << " changed";
            }
            EXPECT_EQ(temporaries_in(where).size(), c.what == change::copied ? 0u : ken_files().size()) << c.name;
            continue;
        }
        EXPECT_EQ(everything_in(where), before) << c.name << ": something moved\n" << next.shown;

        // A run with both inputs writes a whole edition, then the record and its files go.
        where.write("ken_all.csv", ken_all);
        where.write("Jigyosyo.csv", jigyosyo);
        const auto whole = where.run();
        EXPECT_EQ(whole.status, 0) << c.name << "\n" << whole.shown;
        EXPECT_EQ(whole.err, said) << c.name << "\n" << whole.shown;
        EXPECT_TRUE(all_new(where)) << c.name << "\n" << whole.shown;
        EXPECT_FALSE(has_run_files(where)) << c.name << ": the record or its files stay\n" << whole.shown;
        if (c.what == change::second_link) {
            result_files snap;
            for (const auto& e : fs::directory_iterator(dir.at("snap")))
                snap[e.path().filename().string()] = dir.read("snap/" + e.path().filename().string());
            EXPECT_EQ(snap, before) << c.name << ": the snapshot changed";
        }
    }
}

}  // namespace

namespace {

// A record of the runner's in doubt (writable by the group), laid by hand
// for one output: what a whole run's step removes, and what it leaves.
std::string doubted_record(const std::string& final, const std::string& temp, const std::string& aside) {
    return "pcdconv pass 2 inode swap\n" + final + "\t" + temp + "\t" + aside + "\t1\t2\t" +
           std::string(file_sum::hex_digits, 'a') + "\t3\t4\t0\t5\t-\nend\n";
}

// After a step has put a whole new edition in place, it removes the
// runner's records of that step and the runner's files they name: only
// those, and only while it holds the lock.
TEST(EarlierReplace, WholeStepRemovesOnlyItsOwnRecordsTable) {
    const std::string rec = ".pcdconv-1-9.pass", temp = ".pcdconv-1-1.tmp", aside = ".pcdconv-1-2.tmp";
    const std::string said = "pcdconv: result/" + rec + ": the record of an earlier replace is in doubt (group or "
                             "others may write it): nothing it names is moved; chmod go-w result/" + rec +
                             " makes it trusted, or a run with both inputs makes its step whole without it\n";
    enum class setup { office_record_office_file_missing, office_record, no_lock, a_file_of_another_user,
                       another_version };
    struct {
        const char* name;
        setup what;
        int status;
        std::string err;
        bool record_stays;
    } cases[] = {
        // Step 1 whole, step 2 fails: the record of step 2 stays with its file.
        {"record_of_the_next_step_stays", setup::office_record_office_file_missing, 1,
         said + "pcdconv: Jigyosyo.csv: cannot open: No such file or directory\n", true},
        // Step 2's own pass removes step 2's record.
        {"record_of_the_next_step_goes_with_its_pass", setup::office_record, 0, said, false},
        // Without the lock, another run may be in the middle of its pass: no record is removed.
        {"no_lock_removes_nothing", setup::no_lock, 0,
         said + "pcdconv: result: cannot lock: No locks available; going on without the lock and without clearing "
                "old temporary files\n",
         true},
        // The runner's own record goes, with the runner's own file it names, not another user's.
        {"another_users_file_it_names_stays", setup::a_file_of_another_user, 0, said, false},
        // A version this build does not know: neither read nor removed, and what it may name stays.
        {"record_of_another_version_stays", setup::another_version, 0,
         "pcdconv: result/" + rec + ": the record of an earlier replace is in doubt (it is of a version of pcdconv "
         "that this one does not know): nothing it names is moved; that version finishes result/" + rec +
             ", or remove it once a run with both inputs has ended with exit status 0\n",
         true},
    };
    for (const auto& c : cases) {
        if (c.what == setup::no_lock && !injector()) continue;
        if (c.what == setup::a_file_of_another_user && ::geteuid() != 0) continue;  // needs to give a file away
        if (windows_target()) continue;  // no modes: nothing there is in doubt
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        const bool office = c.what == setup::office_record_office_file_missing || c.what == setup::office_record;
        if (c.what == setup::office_record_office_file_missing) fs::remove(dir.at("Jigyosyo.csv"));
        std::string text = doubted_record(office ? "jigyosyo.pcd" : "hokkaido.pcd", temp, aside);
        if (c.what == setup::another_version) text.replace(0, text.find('\n'), "pcdconv pass 3 inode swap");
        dir.write("result/" + rec, text);
        fs::permissions(dir.at("result/" + rec), c.what == setup::another_version
                                                     ? fs::perms::owner_read | fs::perms::owner_write
                                                     : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
        dir.write("result/" + temp, "a copy the record keeps\r\n");
        dir.write("result/" + aside, "another copy\r\n");
        if (c.what == setup::a_file_of_another_user) {
            ASSERT_EQ(::chown(dir.at("result/" + aside).c_str(), 61002, 61002), 0) << c.name;
        }
        auto r = dir.run({.inject = c.what == setup::no_lock ? "flock:1:ENOLCK,lock:1:ENOLCK" : ""});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        EXPECT_EQ(fs::exists(dir.at("result/" + rec)), c.record_stays) << c.name << "\n" << r.shown;
        EXPECT_EQ(fs::exists(dir.at("result/" + temp)), c.record_stays) << c.name << "\n" << r.shown;
        // Another user's file stays whatever the record names.
        EXPECT_EQ(fs::exists(dir.at("result/" + aside)), c.record_stays || c.what == setup::a_file_of_another_user)
            << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.read("result/hokkaido.pcd"), fixture_ken_file(0)) << c.name;
    }
}

// Whatever stands at a record's name that is not a record is said, with
// its owner and why, and stops nothing: the run writes its whole edition.
TEST(EarlierReplace, ThingsAtARecordsNameTable) {
    if (windows_target()) GTEST_SKIP() << "links, FIFOs and the injector's hold are this system's";
    const std::string rec = ".pcdconv-1-9.pass";
    auto said = [&](const std::string& why) {
        return "pcdconv: result/" + rec + ": not a record of a replace (" + why + "), owned by user " +
               std::to_string(::geteuid()) + ": left as it is; its owner removes it\n";
    };
    enum class thing { link, fifo, too_large, replaced_while_looked_at };
    struct {
        const char* name;
        thing what;
        std::string why;
    } cases[] = {
        {"symbolic_link", thing::link, "a symbolic link"},
        {"fifo", thing::fifo, "not a regular file"},
        {"larger_than_any_record", thing::too_large, "larger than any record"},
        {"replaced_between_its_look_and_its_open", thing::replaced_while_looked_at, "replaced while it was looked at"},
    };
    for (const auto& c : cases) {
        if (c.what == thing::replaced_while_looked_at && !injector()) continue;
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        const std::string at = dir.at("result/" + rec);
        const std::string whole_record = doubted_record("hokkaido.pcd", ".pcdconv-1-1.tmp", ".pcdconv-1-2.tmp");
        if (c.what == thing::link) {
            ASSERT_EQ(::symlink(dir.write("elsewhere.pass", whole_record).c_str(), at.c_str()), 0);
        }
        if (c.what == thing::fifo) {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        }
        if (c.what == thing::too_large) dir.write("result/" + rec, whole_record + std::string(64 * 1024, 'x'));
        if (c.what == thing::replaced_while_looked_at) dir.write("result/" + rec, whole_record);
        auto p = dir.start({.inject = c.what == thing::replaced_while_looked_at ? "open@*" + rec + ":1:hold" : ""});
        if (c.what == thing::replaced_while_looked_at) {
            ASSERT_TRUE(p.stops_unread(10000)) << c.name << ": not held at the record's open";
            ASSERT_EQ(::rename(dir.write("result/.another", "another file\n").c_str(), at.c_str()), 0);
            p.signal(SIGCONT);
        }
        auto r = p.wait();
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, said(c.why)) << c.name << "\n" << r.shown;
        EXPECT_TRUE(all_new(dir)) << c.name << "\n" << r.shown;
        EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << c.name << ": what stands there is left as it is";
    }
}

}  // namespace
