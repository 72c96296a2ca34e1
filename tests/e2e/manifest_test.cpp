// SHA256SUMS: what a loader checks before it loads result. It passes
// (sha256sum -c --strict, run in result) exactly when the outputs are the
// whole set of one successful run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace {

bool have_sha256sum() { return std::system("sha256sum --version >/dev/null 2>&1") == 0; }

// The loader's check, as the manual gives it.
bool sums_pass(const work_dir& dir) {
    const std::string cmd = "cd '" + dir.at("result") + "' && sha256sum -c --strict --quiet SHA256SUMS >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// An earlier edition that differs from the fixture's in every output, and
// whose SHA256SUMS passes.
void lay_earlier_edition(const work_dir& dir) {
    result_files laid;
    for (const auto& name : run_outputs())
        if (name != "SHA256SUMS") laid[name] = "earlier " + name + "\r\n";
    laid["SHA256SUMS"] = manifest_of(laid);
    for (const auto& [name, bytes] : laid) dir.write("result/" + name, bytes);
}

TEST(Manifest, PassesOnlyOverOneRunsWholeSetTable) {
    if (!have_sha256sum()) GTEST_SKIP() << "no sha256sum here";
    struct {
        const char* name;
        bool ken_all, jigyosyo;
        int status;
        bool passes;
    } cases[] = {
        {"both_inputs", true, true, 0, true},
        {"only_ken_all_step_2_fails", true, false, 1, false},
        {"only_jigyosyo_step_1_fails", false, true, 1, true},
        {"no_input", false, false, 1, true},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_earlier_edition(dir);
        ASSERT_TRUE(sums_pass(dir)) << c.name << ": the earlier edition's own";
        if (c.ken_all) dir.write("ken_all.csv", fixture_ken_all());
        if (c.jigyosyo) dir.write("Jigyosyo.csv", fixture_jigyosyo());
        const auto r = dir.run();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(sums_pass(dir), c.passes) << c.name << "\n" << r.shown;
    }
}

// Whatever a byte is changed in, the check fails.
TEST(Manifest, FailsWhenAnyOutputChanges) {
    if (!have_sha256sum()) GTEST_SKIP() << "no sha256sum here";
    work_dir dir;
    lay_fixture(dir);
    const auto r = dir.run();
    ASSERT_EQ(r.status, 0) << r.shown;
    ASSERT_EQ(dir.read("result/SHA256SUMS"), fixture_manifest()) << r.shown;
    ASSERT_TRUE(sums_pass(dir));
    for (const auto& name : run_outputs()) {
        const std::string path = "result/" + name;
        const std::string bytes = dir.read(path);
        std::string changed = bytes;
        changed[changed.size() / 2] ^= 1;
        dir.write(path, changed);
        EXPECT_FALSE(sums_pass(dir)) << name << " changed";
        dir.write(path, bytes);
    }
    EXPECT_TRUE(sums_pass(dir));
}

// A prefecture with no record keeps the file that stands at its name, and
// SHA256SUMS lists it as it stands: from an earlier edition, and from no
// edition at all, an empty file.
TEST(Manifest, FilesThisRunDidNotWriteAreListedAsTheyStandTable) {
    if (!have_sha256sum()) GTEST_SKIP() << "no sha256sum here";
    struct {
        const char* name;
        std::string ken_all;
        std::string kept;  // what the prefecture files of no record hold
    } cases[] = {
        {"empty_address_file", "", "earlier\r\n"},
        {"one_prefecture", ken_record_of(12, "1000001"), "earlier\r\n"},
        {"one_prefecture_others_empty", ken_record_of(12, "1000001"), ""},
    };
    for (const auto& c : cases) {
        work_dir dir;
        for (const auto& name : ken_files()) dir.write("result/" + name, c.kept);
        dir.write("ken_all.csv", c.ken_all);
        dir.write("Jigyosyo.csv", fixture_jigyosyo());
        const auto r = dir.run();
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.shown;
        result_files want;
        for (const auto& name : run_outputs())
            if (name != "SHA256SUMS") want[name] = dir.read("result/" + name);
        EXPECT_EQ(dir.read("result/SHA256SUMS"), manifest_of(want)) << c.name;
        EXPECT_TRUE(sums_pass(dir)) << c.name;
    }
}

// A prefecture file replaced by someone else between step 1 and step 3's
// reading of it: SHA256SUMS lists what the run wrote, so the check fails on
// a set that is not the run's. One that the run did not write is listed as
// step 3 read it, whatever stood there before.
TEST(Manifest, FileReplacedBeforeTheIndexReadsItTable) {
    if (!have_sha256sum()) GTEST_SKIP() << "no sha256sum here";
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    struct {
        const char* name;
        bool written_by_the_run;
        bool passes;
    } cases[] = {
        {"written_by_step_1", true, false},
        {"kept_from_before", false, true},
    };
    const std::string tokyo = std::string(ken_files()[12]);
    for (const auto& c : cases) {
        work_dir dir;
        lay_earlier_outputs(dir);
        dir.write("ken_all.csv", c.written_by_the_run ? fixture_ken_all() : ken_record_of(0, "0600001"));
        dir.write("Jigyosyo.csv", fixture_jigyosyo());
        auto p = dir.start({.inject = "open@*/" + tokyo + ":1:hold"});
        ASSERT_TRUE(p.stops_unread(10000)) << c.name << ": not held where step 3 opens " << tokyo;
        ASSERT_EQ(::rename(dir.write("another", "another edition\r\n").c_str(), dir.at("result/" + tokyo).c_str()), 0);
        p.signal(SIGCONT);
        const auto r = p.wait();
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.shown;
        EXPECT_EQ(sums_pass(dir), c.passes) << c.name << "\n" << r.shown;
    }
}

// A pass cut short whose record is in doubt moves nothing, so its files
// may stay of two editions after a run that does not write them again (an
// empty address file): that run leaves SHA256SUMS as it was, saying why, and
// the check fails. A run that writes again every file the record names
// (both inputs; or the same three prefectures, without the lock, so that
// the record stays), or a record of step 3 itself, whose files the run
// writes anew, leaves nothing in doubt: SHA256SUMS is written and passes.
TEST(Manifest, LeftAsItWasWhileAnEarlierReplaceIsInDoubtTable) {
    if (!have_sha256sum()) GTEST_SKIP() << "no sha256sum here";
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    const std::string left =
        "pcdconv: result/SHA256SUMS: left as it was: an earlier run's replace is not finished (said above), so the "
        "outputs may not be one run's set\n";
    const std::string three = ken_record_of(0, "0600001") + ken_record_of(1, "0300001") + ken_record_of(2, "0200001");
    struct {
        const char* name;
        std::string first_ken_all;  // the address file of the run killed in its pass
        const char* kill;
        bool second_link;           // the record in doubt by a second link, else group-writable
        std::string next_ken_all;   // the next run's
        bool unlocked;              // the next run without the lock: no record is removed
        bool passes, record_stays;
    } cases[] = {
        {"step_1_then_an_empty_address_file", fixture_ken_all(), "swap:20:kill", false, "", false, false, true},
        {"step_1_linked_then_an_empty_address_file", fixture_ken_all(), "swap:20:kill", true, "", false, false, true},
        {"step_1_then_both_inputs", fixture_ken_all(), "swap:20:kill", false, fixture_ken_all(), false, true, false},
        {"three_files_written_again_unlocked", three, "swap:2:kill", false, three, true, true, true},
        {"step_3_then_an_empty_address_file", fixture_ken_all(), "swap:50:kill", false, "", false, true, false},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_earlier_edition(dir);
        dir.write("ken_all.csv", c.first_ken_all);
        dir.write("Jigyosyo.csv", fixture_jigyosyo());
        const auto killed = dir.run({.inject = c.kill});
        ASSERT_EQ(killed.status, 128 + SIGKILL) << c.name << "\n" << killed.shown;
        ASSERT_EQ(records_in(dir).size(), 1u) << c.name;
        const std::string rec = dir.at("result/" + records_in(dir)[0]);
        if (c.second_link) {
            ASSERT_EQ(::link(rec.c_str(), dir.at("snapshot").c_str()), 0);
        } else {
            ASSERT_EQ(::chmod(rec.c_str(), 0620), 0);
        }
        const std::string sums_before = dir.read("result/SHA256SUMS");
        dir.write("ken_all.csv", c.next_ken_all);
        const auto r = dir.run({.inject = c.unlocked ? "flock:1:ENOLCK,lock:1:ENOLCK" : ""});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err.find(left) != std::string::npos, !c.passes) << c.name << "\n" << r.shown;
        if (!c.passes) {
            EXPECT_EQ(dir.read("result/SHA256SUMS"), sums_before) << c.name;
        }
        EXPECT_EQ(sums_pass(dir), c.passes) << c.name << "\n" << r.shown;
        EXPECT_EQ(records_in(dir).size(), c.record_stays ? 1u : 0u) << c.name << "\n" << r.shown;
    }
}

// What stands at a record's name but is no record began no replace: it is
// left as it is, and withholds nothing, even where step 1 writes no file.
TEST(Manifest, WrittenBesideWhatIsNoRecord) {
    if (!have_sha256sum()) GTEST_SKIP() << "no sha256sum here";
    work_dir dir;
    lay_earlier_edition(dir);
    dir.write("result/.pcdconv-1-9.pass", "a note left here\n");
    dir.write("ken_all.csv", "");
    dir.write("Jigyosyo.csv", fixture_jigyosyo());
    const auto r = dir.run();
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.err.find("SHA256SUMS"), std::string::npos) << r.shown;
    EXPECT_TRUE(sums_pass(dir)) << r.shown;
    EXPECT_EQ(dir.read("result/.pcdconv-1-9.pass"), "a note left here\n");
}

// A run killed in step 1's pass after k of its 47 exchanges: the check
// fails while the prefecture files are of two editions, and still fails
// once a run without inputs has finished the pass (they are all new, the
// rest earlier). Killed before the first exchange, the earlier edition
// stands whole, and its SHA256SUMS passes until a run finishes the pass.
TEST(Manifest, KilledInStepOnesPassTable) {
    if (!have_sha256sum()) GTEST_SKIP() << "no sha256sum here";
    if (!injector()) GTEST_SKIP() << "no fault injector: it is built only for this Linux machine without sanitizers";
    for (int k = 0; k <= 47; ++k) {
        work_dir dir;
        lay_earlier_edition(dir);
        lay_fixture(dir);
        const std::string kill = k == 0 ? "swap:1:kill" : "swap:" + std::to_string(k) + ":mark,>lstat:1:kill";
        const auto killed = dir.run({.inject = kill});
        ASSERT_EQ(killed.status, 128 + SIGKILL) << k << "\n" << killed.shown;
        int now_new = 0;
        for (int i = 0; i < int(ken_files().size()); ++i) now_new += dir.read(result_file_of(i)) == fixture_ken_file(i);
        ASSERT_EQ(now_new, k) << "exchanges done before the kill";
        EXPECT_EQ(sums_pass(dir), k == 0) << k << " exchanges, before the next run";
        std::remove(dir.at("ken_all.csv").c_str());
        std::remove(dir.at("Jigyosyo.csv").c_str());
        const auto next = dir.run();
        EXPECT_EQ(next.status, 1) << next.shown;
        // The record was on disk with every new file whole: the pass is
        // finished, from before its first exchange too.
        EXPECT_EQ(dir.read(result_file_of(0)), fixture_ken_file(0)) << k << "\n" << next.shown;
        EXPECT_FALSE(sums_pass(dir)) << k << " exchanges, after a run without inputs\n" << next.shown;
    }
}

}  // namespace
