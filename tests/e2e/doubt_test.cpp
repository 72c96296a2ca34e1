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
