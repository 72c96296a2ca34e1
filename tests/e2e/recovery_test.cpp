// The next run's recovery of a pass that did not end, row by row of its
// rules, from records of this build laid by hand: Hokkaido's and Aomori's
// files, each new file and each earlier one where the case puts it. Beside
// the record stands something at a record's name of the same process (a
// directory), so that the sweep of old temporary files keeps that
// process's files: what the recovery leaves behind stays in sight.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "text/file_sum.h"

namespace fs = std::filesystem;

namespace {

// Where one file's two versions stand when the next run starts.
enum class at { none, final, temp, aside };

struct file_case {
    at new_at;
    at earlier_at;  // none: the final name held no earlier file
    bool new_zeroed = false;    // the new file's bytes never reached the disk
    bool earlier_gone = false;  // the record names an earlier file at earlier_at, which is gone
};

struct names {
    std::string final, temp, aside;
    std::string at_(at a) const { return a == at::final ? final : a == at::temp ? temp : aside; }
};

const std::string rec = ".pcdconv-1-9.pass";
const std::string junk = ".pcdconv-1-8.pass";

TEST(EarlierReplace, RulesRowByRowTable) {
    if (windows_target()) GTEST_SKIP() << "files known by inode number, owner and time: Windows knows them by name";
    const std::string no_input = "pcdconv: ken_all.csv: cannot open: No such file or directory\n";
    const std::string junk_said = "pcdconv: result/" + junk + ": not a record of a replace (not a regular file), owned "
                                  "by user " + std::to_string(::geteuid()) + ": left as it is; its owner removes it\n";
    const std::string put_back = "pcdconv: result: a new file of the earlier run's replace is missing or cut short: "
                                 "the earlier files are put back\n";
    auto neither = [](const std::string& name) {
        return "pcdconv: result/" + rec + ": result/" + name + " holds a file of neither edition of the earlier "
               "run's replace: nothing it names is moved; a run with both inputs makes its step whole without it\n";
    };
    const std::string new1 = "new hokkaido\r\n", new2 = "new aomori\r\n";
    enum class then { rolled_forward, put_back, stopped, sync_failed };
    enum class spoil { none, earlier_touched, earlier_given_away, sync_fails, new_inode_reused, temp_is_directory };
    struct {
        const char* name;
        const char* way;
        file_case hokkaido, aomori;
        bool renumbered;  // copied into new files: no inode number is the recorded one
        spoil what;
        then outcome;
        std::string err;  // after the junk's line
    } cases[] = {
        {"exchanged_halfway_rolls_forward", "swap", {at::final, at::temp}, {at::temp, at::final}, false, spoil::none,
         then::rolled_forward, no_input},
        {"stepped_aside_halfway_rolls_forward", "move", {at::final, at::aside}, {at::temp, at::final}, false,
         spoil::none, then::rolled_forward, no_input},
        {"every_file_placed_earlier_copies_aside_rolls_forward", "move", {at::final, at::aside},
         {at::final, at::aside}, false, spoil::none, then::rolled_forward, no_input},
        {"first_run_cut_after_one_file_rolls_forward", "swap", {at::final, at::none}, {at::temp, at::none}, false,
         spoil::none, then::rolled_forward, no_input},
        {"damaged_new_file_beside_one_without_earlier_puts_back", "swap", {at::final, at::temp},
         {at::temp, at::none, true}, false, spoil::none, then::put_back, put_back + no_input},
        // Hokkaido's new file removed by hand since the cut: its earlier copy goes back to the empty final name.
        {"placed_file_removed_since_beside_a_damaged_one_puts_back", "swap", {at::none, at::temp},
         {at::temp, at::final, true}, false, spoil::none, then::put_back, put_back + no_input},
        // Hokkaido's earlier copy gone, Aomori's new file damaged: neither edition is whole anywhere.
        {"neither_edition_whole_stops", "swap", {at::final, at::temp, false, true}, {at::temp, at::final, true}, false,
         spoil::none, then::stopped,
         "pcdconv: result/" + rec + ": neither edition of the earlier run's replace is whole (a new file is missing "
         "or damaged, and an earlier one is gone): nothing it names is moved; a run with both inputs makes its step "
         "whole without it\n" + no_input},
        // Restored from a copy into freed inodes, Hokkaido's earlier file got the number its new file had.
        {"earlier_copy_in_the_new_files_inode_rolls_forward", "swap", {at::temp, at::final}, {at::temp, at::final},
         false, spoil::new_inode_reused, then::rolled_forward, no_input},
        {"copied_into_new_files_rolls_forward", "swap", {at::final, at::temp}, {at::temp, at::final}, true,
         spoil::none, then::rolled_forward, no_input},
        {"earlier_copy_touched_since_stops", "swap", {at::final, at::temp}, {at::temp, at::final}, true,
         spoil::earlier_touched, then::stopped, neither(".pcdconv-1-1.tmp") + no_input},
        {"earlier_copy_given_to_another_user_stops", "swap", {at::final, at::temp}, {at::temp, at::final}, false,
         spoil::earlier_given_away, then::stopped, neither(".pcdconv-1-1.tmp") + no_input},
        // What no pass leaves: a directory at Aomori's temporary name; Hokkaido's new file at its aside name.
        {"directory_at_a_temporary_name_stops", "swap", {at::final, at::temp}, {at::temp, at::final}, false,
         spoil::temp_is_directory, then::stopped, neither(".pcdconv-1-2.tmp") + no_input},
        {"new_file_at_an_aside_name_stops", "move", {at::aside, at::final}, {at::temp, at::final}, false, spoil::none,
         then::stopped, neither(".pcdconv-1-3.tmp") + no_input},
        {"names_not_synced_stops_before_the_earlier_copies_go", "swap", {at::final, at::temp}, {at::temp, at::final},
         false, spoil::sync_fails, then::sync_failed,
         "pcdconv: result: cannot finish the earlier run's replace: Input/output error\n"},
    };
    for (const auto& c : cases) {
        if (c.what == spoil::earlier_given_away && ::geteuid() != 0) continue;  // needs to give a file away
        if (c.what == spoil::sync_fails && !injector()) continue;
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        fs::remove(dir.at("ken_all.csv"));
        fs::create_directory(dir.at("result/" + junk));
        const names n1{"hokkaido.pcd", ".pcdconv-1-1.tmp", ".pcdconv-1-3.tmp"};
        const names n2{"aomori.pcd", ".pcdconv-1-2.tmp", ".pcdconv-1-4.tmp"};
        std::string record = std::string("pcdconv pass 2 inode ") + c.way + "\n";
        for (const auto& [n, f, bytes] : {std::tuple{n1, c.hokkaido, new1}, std::tuple{n2, c.aomori, new2}}) {
            fs::remove(dir.at("result/" + n.final));
            if (f.earlier_at != at::none) dir.write("result/" + n.at_(f.earlier_at), earlier);
            if (f.new_at != at::none)
                dir.write("result/" + n.at_(f.new_at), f.new_zeroed ? std::string(bytes.size(), '\0') : bytes);
            const std::string shift = c.renumbered ? "000" : "";  // another inode number of each
            struct stat nst = {}, est = {};
            nst.st_ino = 1;  // where the new file is gone: a number no file here has
            if (f.new_at != at::none) ::stat(dir.at("result/" + n.at_(f.new_at)).c_str(), &nst);
            if (n.final == n1.final && c.what == spoil::new_inode_reused)
                ::stat(dir.at("result/" + n.at_(f.earlier_at)).c_str(), &nst);
            file_sum sum;
            sum.add(bytes.data(), bytes.size());
            record += n.final + "\t" + n.temp + "\t" + n.aside + "\t" + std::to_string(nst.st_ino) + shift + "\t" +
                      std::to_string(bytes.size()) + "\t" + sum.hex() + "\t";
            if (f.earlier_at == at::none) {
                record += "-\t-\t-\t-\t-\n";
                continue;
            }
            const std::string e = dir.at("result/" + n.at_(f.earlier_at));
            ::stat(e.c_str(), &est);
            if (f.earlier_gone) fs::remove(e);
            record += std::to_string(est.st_ino) + shift + "\t" + std::to_string(est.st_size) + "\t" +
                      std::to_string(est.st_uid) + "\t" +
                      std::to_string((unsigned long long)est.st_mtim.tv_sec * 1000000000ull + est.st_mtim.tv_nsec) +
                      "\t-\n";
            if (n.final == n1.final && c.what == spoil::earlier_touched) {
                const struct timespec times[2] = {{0, UTIME_OMIT}, {est.st_mtim.tv_sec - 60, est.st_mtim.tv_nsec}};
                ASSERT_EQ(::utimensat(AT_FDCWD, e.c_str(), times, 0), 0) << c.name;
            }
            if (n.final == n1.final && c.what == spoil::earlier_given_away) {
                ASSERT_EQ(::chown(e.c_str(), 61002, 61002), 0) << c.name;
            }
        }
        if (c.what == spoil::temp_is_directory) {
            fs::remove(dir.at("result/" + n2.temp));
            fs::create_directory(dir.at("result/" + n2.temp));
        }
        dir.write("result/" + rec, record + "end\n");
        fs::permissions(dir.at("result/" + rec), fs::perms::owner_read | fs::perms::owner_write);
        // Every name in result, and the bytes of each file.
        auto everything = [&] {
            std::vector<std::string> all;
            for (const auto& name : dir.result_names())
                all.push_back(name + (fs::is_directory(dir.at("result/" + name)) ? "/" : "=" + dir.read("result/" + name)));
            return all;
        };
        const auto before = everything();

        auto r = dir.run({.inject = c.what == spoil::sync_fails ? "sync@result:2:EIO" : ""});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, junk_said + c.err) << c.name << "\n" << r.shown;
        const bool forward = c.outcome == then::rolled_forward, back = c.outcome == then::put_back;
        if (forward || back) {
            // The record gone, and no file it named: only the junk stays hidden.
            std::vector<std::string> hidden;
            for (const auto& name : dir.result_names())
                if (name[0] == '.') hidden.push_back(name);
            EXPECT_EQ(hidden, std::vector<std::string>{junk}) << c.name << "\n" << r.shown;
            EXPECT_EQ(dir.read("result/hokkaido.pcd"), forward ? new1 : earlier) << c.name;
            if (forward || c.aomori.earlier_at != at::none) {
                EXPECT_EQ(dir.read("result/aomori.pcd"), forward ? new2 : earlier) << c.name;
            } else {
                EXPECT_FALSE(fs::exists(dir.at("result/aomori.pcd"))) << c.name << ": it had no earlier file";
            }
        } else if (c.outcome == then::stopped) {
            EXPECT_EQ(everything(), before) << c.name << ": something moved\n" << r.shown;
        } else {
            // Every new file in place, but the names not known to be on disk: the earlier copies and the record stay.
            EXPECT_EQ(dir.read("result/hokkaido.pcd"), new1) << c.name;
            EXPECT_EQ(dir.read("result/aomori.pcd"), new2) << c.name;
            EXPECT_EQ(dir.read("result/" + n1.temp), earlier) << c.name;
            EXPECT_EQ(dir.read("result/" + n2.temp), earlier) << c.name;
            EXPECT_TRUE(fs::exists(dir.at("result/" + rec))) << c.name;
        }
        EXPECT_EQ(dir.read("result/iwate.pcd"), earlier) << c.name;
    }
}

// Where names cannot be exchanged and the first output has no earlier file,
// that file is placed by a rename before the first exchange is refused: it
// goes back, and the pass is recorded again to step each earlier file
// aside first. Where the first record cannot be removed, the step fails
// and the next run finishes that record, which began no replace.
TEST(StepOnePublishing, NamesFoundNotToExchangeAfterAFileWithNoEarlierOneTable) {
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const std::string put_back = "pcdconv: result: a new file of the earlier run's replace is missing or cut short: "
                                 "the earlier files are put back\n";
    struct {
        const char* name;
        bool record_stays;  // the first record cannot be removed
    } cases[] = {
        {"recorded_again_and_published", false},
        {"first_record_that_cannot_be_removed_fails_the_step", true},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        lay_earlier_outputs(dir);
        fs::remove(dir.at("result/hokkaido.pcd"));
        auto r = dir.run({.inject = std::string("swap@*/aomori.pcd:1:EINVAL+") +
                                    (c.record_stays ? ",unlink@*.pass:1:EIO" : "")});
        if (!c.record_stays) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.shown;
            EXPECT_EQ(r.err, "") << c.name << "\n" << r.shown;
        } else {
            ASSERT_EQ(records_in(dir).size(), 1u) << c.name << "\n" << r.shown;
            EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
            EXPECT_EQ(r.err, "pcdconv: result/" + records_in(dir)[0] +
                                 ": cannot remove the record of the replace: Input/output error\n")
                << c.name << "\n" << r.shown;
            EXPECT_EQ(dir.read("result/aomori.pcd"), earlier) << c.name;
            EXPECT_FALSE(fs::exists(dir.at("result/hokkaido.pcd"))) << c.name;
            r = dir.run();
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.shown;
            EXPECT_EQ(r.err, put_back) << c.name << "\n" << r.shown;
        }
        for (int i = 0; i < int(ken_files().size()); ++i)
            EXPECT_EQ(dir.read("result/" + ken_files()[i]), fixture_ken_file(i)) << c.name << ": " << ken_files()[i];
        EXPECT_FALSE(has_run_files(dir)) << c.name << "\n" << r.shown;
    }
}

}  // namespace
