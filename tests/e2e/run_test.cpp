// The whole run: what it writes and prints, and the files it looks for.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> all_outputs() {
    std::vector<std::string> names = run_outputs();
    std::sort(names.begin(), names.end());
    return names;
}

// The list of outputs (tests/outputs.tsv) is the sample check's own, name
// for name, step for step and in order: both are kept by hand, apart from
// the program's table (which OutputsList.AsTheProgramNamesThem holds to it).
TEST(RunOutputs, AsTheSampleCheckListsThem) {
    FILE* p = ::popen("\"" PCDCONV_PYTHON "\" \"" PCDCONV_SAMPLE_CHECK "\" --outputs", "r");
    ASSERT_NE(p, nullptr);
    std::string listed;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) listed.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << listed;
    std::string ours;
    for (int step = 1; step <= 3; ++step)
        for (const auto& name : outputs_of_step(step)) ours += name + "\t" + std::to_string(step) + "\n";
    EXPECT_EQ(listed, ours);
}

void expect_fixture_outputs(const work_dir& dir, const run_result& r) {
    for (const auto& name : run_outputs())
        EXPECT_EQ(dir.read("result/" + name), fixture_output(name)) << "result/" << name << "\n" << r.shown;
    EXPECT_EQ(dir.result_names(), all_outputs()) << r.shown;
}

// A run that goes through whatever the variation: it prints every progress
// line and nothing on standard error, exits 0, and result holds every output
// whole and nothing else.
TEST(WholeRun, VariationThenFullSuccessTable) {
    struct {
        const char* name;
        std::function<void(const work_dir&)> vary;
        std::vector<std::string> args;
        bool posix_names;  // names that differ only in case: not on Windows
    } cases[] = {
        {"plain", [](const work_dir&) {}, {}, false},
        {"arguments_change_nothing", [](const work_dir&) {}, {"--help", "x.csv"}, false},
        {"second_run_replaces_every_output",
         [](const work_dir& dir) {
             for (const auto& name : all_outputs()) dir.write("result/" + name, "stale\r\n");
         },
         {}, false},
        {"read_only_output_is_replaced",
         [](const work_dir& dir) {
             dir.write("result/jigyosyo.pcd", "stale\r\n");
             fs::permissions(dir.at("result/jigyosyo.pcd"), fs::perms::owner_read);
         },
         {}, false},
        {"upper_case_names_from_the_archives_are_found",
         [](const work_dir& dir) {
             fs::rename(dir.at("ken_all.csv"), dir.at("KEN_ALL.CSV"));
             fs::rename(dir.at("Jigyosyo.csv"), dir.at("JIGYOSYO.CSV"));
         },
         {}, false},
        {"archives_beside_the_inputs_change_nothing",
         [](const work_dir& dir) {
             dir.write("ken_all.zip", "");
             dir.write("JIGYOSYO.ZIP", "");
         },
         {}, false},
        {"exact_name_wins_over_other_cases",
         [](const work_dir& dir) { dir.write("JIGYOSYO.CSV", "not,a,record\r\n"); }, {}, true},
    };
    for (const auto& c : cases) {
        if (c.posix_names && windows_target()) continue;  // names differing only in case cannot coexist there
        work_dir dir;
        lay_fixture(dir);
        c.vary(dir);
        auto r = dir.run({.args = c.args});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(fixture_stdout())) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, "") << c.name << "\n" << r.shown;
        expect_fixture_outputs(dir, r);
    }
}

// A replaced output keeps the mode and group of the file it replaces, one
// file of each step, whatever the umask; a file made for the first time
// gets 0666 less the umask.
TEST(WholeRun, ReplacedOutputsKeepModeAndGroupTable) {
    if (windows_target()) GTEST_SKIP() << "Windows has no modes to keep";
    // A group that the runner may give its files, other than its own.
    gid_t other = gid_t(-1);
    if (::geteuid() == 0) {
        other = ::getegid() == 100 ? 0 : 100;
    } else {
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] != ::getegid()) other = groups[i];
    }
    const char* outputs[] = {"result/tokyo.pcd", "result/jigyosyo.pcd", "result/zipmap.pcd"};
    for (mode_t mask : {mode_t(022), mode_t(077)})
        // Set-ID and sticky bits are never handed on: only the permission bits.
        for (mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0444), mode_t(0600), mode_t(0751), mode_t(04755),
                            mode_t(02750), mode_t(01644)}) {
            const std::string name = "mode " + std::to_string(mode) + " umask " + std::to_string(mask);
            work_dir dir;
            lay_fixture(dir);
            for (const char* out : outputs) {
                dir.write(out, earlier);
                if (other != gid_t(-1)) {
                    ASSERT_EQ(::chown(dir.at(out).c_str(), uid_t(-1), other), 0) << name;
                }
                ASSERT_EQ(::chmod(dir.at(out).c_str(), mode), 0);  // after the group, which would clear set-ID bits
            }
            const mode_t was = ::umask(mask);
            const auto r = dir.run();
            ::umask(was);
            EXPECT_EQ(r.status, 0) << name << "\n" << r.shown;
            for (const char* out : outputs) {
                struct stat st;
                ASSERT_EQ(::stat(dir.at(out).c_str(), &st), 0) << out;
                EXPECT_EQ(st.st_mode & 07777, mode & 0777) << name << ": " << out;
                if (other != gid_t(-1)) {
                    EXPECT_EQ(st.st_gid, other) << name << ": " << out;
                }
            }
            EXPECT_EQ(dir.read("result/tokyo.pcd"), fixture_ken_file(12)) << name;
            struct stat st;
            ASSERT_EQ(::stat(dir.at("result/osaka.pcd").c_str(), &st), 0);  // made for the first time
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name;
            EXPECT_EQ(st.st_gid, ::getegid()) << name;
        }
}

// A symbolic link at a final name is replaced by the file, which gets the
// mode of a new file, not the link's; what it led to stays as it was, a
// file or a directory.
TEST(WholeRun, LinkAtAnOutputIsReplacedAsNewTable) {
    if (windows_target()) GTEST_SKIP() << "Windows has no modes to keep";
    for (bool to_directory : {false, true}) {
        const char* name = to_directory ? "link_to_a_directory" : "link_to_a_file";
        work_dir dir;
        lay_fixture(dir);
        if (to_directory) {
            fs::create_directory(dir.at("elsewhere"));
            dir.write("elsewhere/inside", earlier);
            ASSERT_EQ(::chmod(dir.at("elsewhere").c_str(), 0750), 0);
        } else {
            dir.write("elsewhere", earlier);
            ASSERT_EQ(::chmod(dir.at("elsewhere").c_str(), 0640), 0);
        }
        fs::create_symlink("../elsewhere", dir.at("result/tokyo.pcd"));
        const mode_t was = ::umask(022);
        const auto r = dir.run();
        ::umask(was);
        EXPECT_EQ(r.status, 0) << name << "\n" << r.shown;
        EXPECT_EQ(r.err, "") << name << "\n" << r.shown;
        struct stat st;
        ASSERT_EQ(::lstat(dir.at("result/tokyo.pcd").c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        EXPECT_EQ(dir.read("result/tokyo.pcd"), fixture_ken_file(12)) << name;
        if (to_directory) {
            ASSERT_EQ(::lstat(dir.at("elsewhere").c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
            EXPECT_EQ(st.st_mode & 07777, 0750u) << name;
            std::vector<std::string> inside;
            for (auto& e : fs::directory_iterator(dir.at("elsewhere"))) inside.push_back(e.path().filename().string());
            EXPECT_EQ(inside, std::vector<std::string>{"inside"}) << name;
            EXPECT_EQ(dir.read("elsewhere/inside"), earlier) << name;
        } else {
            EXPECT_EQ(dir.read("elsewhere"), earlier) << name;
        }
    }
}

// Windows finds the exact name whatever its case, and a directory there
// cannot hold two names that differ only in case.
TEST(InputNames, TwoCaseVariantsAndNoExactNameAreRefused) {
    if (windows_target()) GTEST_SKIP() << "names differing only in case cannot coexist on Windows";
    work_dir dir;
    lay_fixture(dir);
    fs::remove(dir.at("Jigyosyo.csv"));
    dir.write("JIGYOSYO.CSV", fixture_jigyosyo());
    dir.write("jigyosyo.csv", fixture_jigyosyo());
    auto r = dir.run();
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.out, console(fixture_step1_stdout())) << r.shown;
    EXPECT_TRUE(r.err == console("pcdconv: Jigyosyo.csv: 2 files match this name when letter case is "
                                 "ignored (JIGYOSYO.CSV, jigyosyo.csv); keep one\n") ||
                r.err == console("pcdconv: Jigyosyo.csv: 2 files match this name when letter case is "
                                 "ignored (jigyosyo.csv, JIGYOSYO.CSV); keep one\n"))
        << r.shown;
}

// A name found by ignoring letter case is the input's whole name, never one
// that begins or ends like it.
TEST(InputNames, OnlyWholeNamesMatchTable) {
    struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;  // in place of ken_all.csv
        int status;
    } cases[] = {
        {"only_a_longer_name", {{"KEN_ALL.CSV.bak", fixture_ken_all()}}, 1},
        {"only_a_shorter_name", {{"KEN_ALL.CS", fixture_ken_all()}}, 1},
        {"longer_name_beside_it", {{"KEN_ALL.CSV", fixture_ken_all()}, {"KEN_ALL.CSV.bak", "not,a,record\r\n"}}, 0},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        fs::remove(dir.at("ken_all.csv"));
        for (const auto& [file, bytes] : c.files) dir.write(file, bytes);
        auto r = dir.run();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        if (c.status) {
            EXPECT_EQ(r.out, "") << c.name << "\n" << r.shown;
            EXPECT_EQ(r.err, console("pcdconv: ken_all.csv: cannot open: No such file or directory\n"))
                << c.name << "\n" << r.shown;
            EXPECT_TRUE(dir.result_names().empty()) << c.name << "\n" << r.shown;
        } else {
            EXPECT_EQ(r.err, "") << c.name << "\n" << r.shown;
            expect_fixture_outputs(dir, r);
        }
    }
}

// A current directory that may be entered but not listed (mode -wx, as a
// drop-box directory is): the input's exact name is looked up and is not
// there, and the search for the name in another letter case cannot be made.
// That is said as it is, and stops the run; a file that may well be there is
// not reported missing.
TEST(InputNames, DirectoryThatCannotBeSearchedTable) {
    if (windows_target()) GTEST_SKIP() << "Windows finds any letter case at opening and has no such directory mode";
    struct {
        const char* name;
        const char* remove;
        std::string out, err;
        std::size_t outputs;
    } cases[] = {
        {"address_file", "ken_all.csv", "",
         "pcdconv: ken_all.csv: cannot search the current directory: Permission denied\n", 0},
        {"business_office_file", "Jigyosyo.csv", fixture_step1_stdout(),
         "pcdconv: Jigyosyo.csv: cannot search the current directory: Permission denied\n", outputs_through_step(1)},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        fs::remove(dir.at(c.remove));
        fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::owner_exec);
        auto r = dir.run({.modes_bind_root = true});
        fs::permissions(dir.path(), fs::perms::owner_all);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, c.out) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.result_names().size(), c.outputs) << c.name << "\n" << r.shown;
    }
}

// The search for the address file in another letter case, when the exact
// name is not what it seems: a directory read that fails is said as such,
// never taken as its end; an exact name that cannot be read is said, not
// counted as a second match of the name in upper case.
TEST(InputNames, SearchThatCannotBeMadeTable) {
    if (windows_target()) GTEST_SKIP() << "Windows finds any letter case at opening";
    struct {
        const char* name;
        bool unreadable_exact_name;
        std::string inject;  // the first read of the current directory in the search fails
        std::string err;
    } cases[] = {
        {"directory_read_fails", false, "dirread@.:2:EIO",
         "pcdconv: ken_all.csv: cannot search the current directory: Input/output error\n"},
        {"unreadable_exact_name", true, "", "pcdconv: ken_all.csv: cannot open: Permission denied\n"},
    };
    for (const auto& c : cases) {
        if (!c.inject.empty() && !injector()) {
            std::printf("%s skipped: no fault injector in this build\n", c.name);
            continue;
        }
        work_dir dir;
        lay_fixture(dir);
        dir.write("KEN_ALL.CSV", fixture_ken_all());
        if (c.unreadable_exact_name) ASSERT_EQ(::chmod(dir.at("ken_all.csv").c_str(), 0), 0);
        else fs::remove(dir.at("ken_all.csv"));
        auto r = dir.run({.modes_bind_root = true, .inject = c.inject});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, "") << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, c.err) << c.name << "\n" << r.shown;
        EXPECT_TRUE(dir.result_names().empty()) << c.name << "\n" << r.shown;
    }
}

// What a missing file or directory does to the run: which step stops it,
// what it prints, and which outputs exist afterwards.
// A missing input beside its archive, in any letter case, is told to be
// unpacked first, the archive named as it is found; an archive of the other
// input is no advice.
TEST(MissingFiles, CasesTable) {
    const std::string no_ken_all = "pcdconv: ken_all.csv: cannot open: No such file or directory";
    const std::string no_jigyosyo = "pcdconv: Jigyosyo.csv: cannot open: No such file or directory";
    struct {
        const char* name;
        const char* remove;  // what the fixture lacks
        std::vector<const char*> beside;  // empty files laid beside the inputs
        std::string out, err;
        std::size_t outputs;  // files in result afterwards
    } cases[] = {
        {"no_ken_all", "ken_all.csv", {}, "", no_ken_all + "\n", 0},
        {"no_jigyosyo", "Jigyosyo.csv", {}, fixture_step1_stdout(), no_jigyosyo + "\n", outputs_through_step(1)},
        {"no_result", "result", {}, "file=hokkaido.pcd\n\n" + msg_new_ken_open + "=hokkaido.pcd\n",
         "pcdconv: result/hokkaido.pcd: cannot create: No such file or directory; there is no directory result: make "
         "it first: mkdir result\n",
         0},
        {"no_ken_all_beside_its_archive", "ken_all.csv", {"ken_all.zip"}, "",
         no_ken_all + "; ken_all.zip is here: unzip it first: unzip ken_all.zip\n", 0},
        {"no_ken_all_beside_its_archive_in_upper_case", "ken_all.csv", {"KEN_ALL.ZIP"}, "",
         no_ken_all + "; KEN_ALL.ZIP is here: unzip it first: unzip KEN_ALL.ZIP\n", 0},
        {"no_ken_all_beside_the_other_archive", "ken_all.csv", {"jigyosyo.zip", "ken_all.zip.part"}, "",
         no_ken_all + "\n", 0},
        {"no_jigyosyo_beside_its_archive", "Jigyosyo.csv", {"jigyosyo.zip"}, fixture_step1_stdout(),
         no_jigyosyo + "; jigyosyo.zip is here: unzip it first: unzip jigyosyo.zip\n", outputs_through_step(1)},
        {"no_jigyosyo_beside_its_archive_in_upper_case", "Jigyosyo.csv", {"JIGYOSYO.ZIP", "KEN_ALL.ZIP"},
         fixture_step1_stdout(), no_jigyosyo + "; JIGYOSYO.ZIP is here: unzip it first: unzip JIGYOSYO.ZIP\n",
         outputs_through_step(1)},
    };
    for (const auto& c : cases) {
        work_dir dir;
        lay_fixture(dir);
        fs::remove(dir.at(c.remove));
        for (const char* name : c.beside) dir.write(name, "");
        auto r = dir.run();
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(c.out)) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        EXPECT_EQ(dir.result_names().size(), c.outputs) << c.name << "\n" << r.shown;
    }
}

// An input of 0 bytes is converted as an input without records, and said,
// named as it was found: an empty address file leaves every prefecture file
// as it is, an empty office file empties jigyosyo.pcd. The word is said when
// the input is found empty, also where the run fails later. A file of one
// byte, of a lone Ctrl-Z or of a lone line end is not empty, and draws no
// word. Standard output, the files and the exit status are what they are
// without the word.
TEST(EmptyInputs, EachInputInEachCaseTable) {
    // Windows opens a file in any letter case under the name asked for,
    // which the messages then give.
    auto found = [](const char* laid, const char* asked) { return std::string(windows_target() ? asked : laid); };
    auto ken_empty = [&](const char* laid) {
        return "pcdconv: " + found(laid, "ken_all.csv") + ": is empty: the prefecture files are left as they are\n";
    };
    auto office_empty = [&](const char* laid) {
        return "pcdconv: " + found(laid, "Jigyosyo.csv") + ": is empty: jigyosyo.pcd is emptied\n";
    };
    // An earlier edition in result; each prefecture file with a line more
    // than the fixture's, of the same prefix, so that a file left as it was
    // is told from one written anew, and the index is the fixture's.
    result_files laid = {{"jigyosyo.pcd", earlier}, {"zipmap.pcd", earlier}, {"SHA256SUMS", earlier}};
    result_files fixture_files = {{"jigyosyo.pcd", fixture_jigyosyo_pcd()}, {"zipmap.pcd", fixture_zipmap()}};
    for (int i = 0; i < int(ken_files().size()); ++i) {
        laid[ken_files()[i]] = fixture_ken_file(i) + ken_line_of(i, "9999999");
        fixture_files[ken_files()[i]] = fixture_ken_file(i);
    }
    // files with changed in them; where step 3 ends the run, with the
    // SHA256SUMS that lists them.
    auto with = [](result_files files, const result_files& changed, bool listed = false) {
        for (const auto& [name, bytes] : changed) files[name] = bytes;
        if (listed) {
            files.erase("SHA256SUMS");
            files["SHA256SUMS"] = manifest_of(files);
        }
        return files;
    };
    const result_files ken_left =
        with(laid, {{"jigyosyo.pcd", fixture_jigyosyo_pcd()}, {"zipmap.pcd", fixture_zipmap()}}, true);
    const result_files office_emptied = with(fixture_files, {{"jigyosyo.pcd", ""}}, true);
    const result_files office_refused =
        with(fixture_files, {{"jigyosyo.pcd", earlier}, {"zipmap.pcd", earlier}, {"SHA256SUMS", earlier}});
    const std::string step3_out = fixture_stdout().substr(fixture_step1_stdout().size());
    const std::string no_line_end = ":1: the last line has no line end: the file looks cut short\n";
    const std::string no_hokkaido = "pcdconv: result/hokkaido.pcd: cannot open: No such file or directory\n";
    const std::string hokkaido_stopped = "file=result/hokkaido.pcd\n\n" + msg_ken_open + "=hokkaido.pcd\n";
    struct {
        const char* name;
        const char* ken_name;  // the address file laid under this name
        std::string ken;
        const char* office_name;
        std::string office;
        bool fresh;  // result starts empty, else with the earlier edition (laid)
        int status;
        std::string out, err;  // LF, "/"
        result_files after;
    } cases[] = {
        {"address_file_empty", "ken_all.csv", "", "Jigyosyo.csv", fixture_jigyosyo(), false, 0, step3_out,
         ken_empty("ken_all.csv"), ken_left},
        {"address_file_empty_in_upper_case", "KEN_ALL.CSV", "", "Jigyosyo.csv", fixture_jigyosyo(), false, 0,
         step3_out, ken_empty("KEN_ALL.CSV"), ken_left},
        {"address_file_empty_in_mixed_case", "Ken_All.Csv", "", "Jigyosyo.csv", fixture_jigyosyo(), false, 0,
         step3_out, ken_empty("Ken_All.Csv"), ken_left},
        {"address_file_of_one_byte", "KEN_ALL.CSV", "0", "Jigyosyo.csv", fixture_jigyosyo(), false, 1, "",
         "pcdconv: " + found("KEN_ALL.CSV", "ken_all.csv") + no_line_end, laid},
        {"address_file_of_a_lone_ctrl_z", "KEN_ALL.CSV", "\x1a", "Jigyosyo.csv", fixture_jigyosyo(), false, 0,
         step3_out, "", ken_left},
        {"address_file_of_a_lone_line_end", "Ken_All.Csv", "\r\n", "Jigyosyo.csv", fixture_jigyosyo(), false, 1, "",
         "pcdconv: " + found("Ken_All.Csv", "ken_all.csv") + ":1: record has 1 field, the published layout has 15\n",
         laid},
        {"office_file_empty", "ken_all.csv", fixture_ken_all(), "Jigyosyo.csv", "", false, 0, fixture_stdout(),
         office_empty("Jigyosyo.csv"), office_emptied},
        {"office_file_empty_in_upper_case", "ken_all.csv", fixture_ken_all(), "JIGYOSYO.CSV", "", false, 0,
         fixture_stdout(), office_empty("JIGYOSYO.CSV"), office_emptied},
        {"office_file_empty_in_lower_case", "ken_all.csv", fixture_ken_all(), "jigyosyo.csv", "", false, 0,
         fixture_stdout(), office_empty("jigyosyo.csv"), office_emptied},
        {"office_file_of_one_byte", "ken_all.csv", fixture_ken_all(), "JIGYOSYO.CSV", "0", false, 1,
         fixture_step1_stdout(), "pcdconv: " + found("JIGYOSYO.CSV", "Jigyosyo.csv") + no_line_end, office_refused},
        {"office_file_of_a_lone_ctrl_z", "ken_all.csv", fixture_ken_all(), "JIGYOSYO.CSV", "\x1a", false, 0,
         fixture_stdout(), "", office_emptied},
        {"office_file_of_a_lone_line_end", "ken_all.csv", fixture_ken_all(), "jigyosyo.csv", "\r\n", false, 1,
         fixture_step1_stdout(),
         "pcdconv: " + found("jigyosyo.csv", "Jigyosyo.csv") + ":1: record has 1 field, the published layout has 13\n",
         office_refused},
        {"both_empty", "KEN_ALL.CSV", "", "JIGYOSYO.CSV", "", false, 0, step3_out,
         ken_empty("KEN_ALL.CSV") + office_empty("JIGYOSYO.CSV"), with(ken_left, {{"jigyosyo.pcd", ""}}, true)},
        // Said all the same when a later step fails: here step 3, which
        // finds no prefecture file to read.
        {"address_file_empty_then_step_3_fails", "KEN_ALL.CSV", "", "Jigyosyo.csv", fixture_jigyosyo(), true, 1,
         hokkaido_stopped, ken_empty("KEN_ALL.CSV") + no_hokkaido, {{"jigyosyo.pcd", fixture_jigyosyo_pcd()}}},
        {"office_file_empty_then_step_3_fails", "ken_all.csv", "\x1a", "jigyosyo.csv", "", true, 1, hokkaido_stopped,
         office_empty("jigyosyo.csv") + no_hokkaido, {{"jigyosyo.pcd", ""}}},
    };
    for (const auto& c : cases) {
        work_dir dir;
        dir.write(c.ken_name, c.ken);
        dir.write(c.office_name, c.office);
        if (!c.fresh)
            for (const auto& [name, bytes] : laid) dir.write("result/" + name, bytes);
        auto r = dir.run();
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.out, console(c.out)) << c.name << "\n" << r.shown;
        EXPECT_EQ(r.err, console(c.err)) << c.name << "\n" << r.shown;
        result_files left;
        for (const auto& name : dir.result_names()) left[name] = dir.read("result/" + name);
        std::string differ;  // the names in result whose bytes, or whose being there, are not the case's
        for (const auto& [name, bytes] : left)
            if (!c.after.count(name) || c.after.at(name) != bytes) differ += " " + name;
        for (const auto& [name, bytes] : c.after)
            if (!left.count(name)) differ += " " + name + " (missing)";
        EXPECT_EQ(differ, "") << c.name << "\n" << r.shown;
    }
}

// Seen together, as in a terminal or a log, a failure's console lines come
// before its diagnostic.
TEST(Console, MessagesComeBeforeTheirDiagnosticInOnePipe) {
    work_dir dir(false);
    lay_fixture(dir);
    auto r = dir.run({.one_pipe = true});
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.out, console("file=hokkaido.pcd\n\n" + msg_new_ken_open + "=hokkaido.pcd\n" +
                             "pcdconv: result/hokkaido.pcd: cannot create: No such file or directory; there is no "
                             "directory result: make it first: mkdir result\n"))
        << r.shown;
}

// A console that cannot be written is a failure said on standard error, and
// the outputs, written before the end, are whole all the same.
TEST(Console, FailedWriteToStandardOutputIsAFailure) {
    work_dir dir;
    lay_fixture(dir);
    auto r = dir.run({.stdout_to_dev_full = true});
    EXPECT_EQ(r.status, 1) << r.shown;
    EXPECT_EQ(r.err, console("pcdconv: standard output: write error: No space left on device\n")) << r.shown;
    expect_fixture_outputs(dir, r);
}

}  // namespace
