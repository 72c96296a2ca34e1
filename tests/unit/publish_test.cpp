// Publishing staged files together: all of them replace their final names,
// or none does and nothing of the run is left beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "out_text.h"
#include "run/out_file.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The temporary files in dir.
std::set<std::string> temporaries_in(const temp_dir& dir) {
    std::set<std::string> found;
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string()[0] == '.') found.insert(e.path().string());
    return found;
}

// Three files published together: each case spoils one way, and then all
// three final names hold what they held before, with nothing left beside
// them, and the fault names the second file. publish() says nothing of it:
// the step that fails on it does, once.
TEST(Publish, AllOrNothingTable) {
    struct {
        const char* name;
        bool middle_is_directory;  // a directory stands at the second final name
        bool middle_vanished;      // the second temporary file has gone
        int err;                   // the fault's reason; 0: published
    } cases[] = {
        {"all_replaced", false, false, 0},
        {"directory_in_the_way_replaces_nothing", true, false, EISDIR},
        {"failed_replace_puts_back_the_first", false, true, ENOENT},
    };
    for (const auto& c : cases) {
        const bool ok = c.err == 0;
        temp_dir dir;
        dir.write("a.pcd", "old a\r\n");  // the third, c.pcd, is new
        if (c.middle_is_directory) fs::create_directory(dir.at("b.pcd"));
        else dir.write("b.pcd", "old b\r\n");
        staged_file a, b, cf;
        {
            out_file out;
            for (auto [f, name] : {std::pair{&a, "a.pcd"}, {&b, "b.pcd"}, {&cf, "c.pcd"}}) {
                auto before = temporaries_in(dir);
                ASSERT_TRUE(out.create(*f, dir.at(name))) << c.name;
                ASSERT_TRUE(out.write_line(std::string("new ") + name[0] + "\n")) << c.name;
                ASSERT_TRUE(out.close()) << c.name;
                if (f == &b && c.middle_vanished)
                    for (auto& t : temporaries_in(dir))
                        if (!before.count(t)) fs::remove(t);
            }
        }
        staged_file* files[] = {&a, &b, &cf};
        testing::internal::CaptureStderr();
        const io_fault fault = publish(files, 3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(fault.err, c.err) << c.name;
        if (!ok) {
            EXPECT_EQ(fault.path, dir.at("b.pcd")) << c.name;
            EXPECT_EQ(fault.what, "cannot replace the earlier file") << c.name;
            testing::internal::CaptureStderr();
            EXPECT_EQ(fail_step(fault), 1) << c.name;
            std::string said = testing::internal::GetCapturedStderr();
            std::erase(said, '\r');  // the console's CR LF on Windows, read back as text or not
            EXPECT_EQ(said, "pcdconv: " + dir.at("b.pcd") + ": cannot replace the earlier file: " +
                                std::strerror(c.err) + "\n")
                << c.name;
        }
        EXPECT_EQ(dir.read("a.pcd"), ok ? "new a\r\n" : "old a\r\n") << c.name;
        if (!c.middle_is_directory) {
            EXPECT_EQ(dir.read("b.pcd"), ok ? "new b\r\n" : "old b\r\n") << c.name;
        }
        EXPECT_EQ(dir.read("c.pcd"), ok ? "new c\r\n" : "<missing>") << c.name;
        for (auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << c.name << ": " << e.path();
    }
}

}  // namespace
