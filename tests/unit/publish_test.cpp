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
// three final names hold what they held before, with nothing left beside them.
TEST(Publish, AllOrNothingTable) {
    struct {
        const char* name;
        bool middle_is_directory;  // a directory stands at the second final name
        bool middle_vanished;      // the second temporary file has gone
        bool ok;
    } cases[] = {
        {"all_replaced", false, false, true},
        {"directory_in_the_way_replaces_nothing", true, false, false},
        {"failed_replace_puts_back_the_first", false, true, false},
    };
    for (const auto& c : cases) {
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
                ASSERT_TRUE(write_text(out, std::string("new ") + name[0] + "\n")) << c.name;
                ASSERT_TRUE(out.close()) << c.name;
                if (f == &b && c.middle_vanished)
                    for (auto& t : temporaries_in(dir))
                        if (!before.count(t)) fs::remove(t);
            }
        }
        staged_file* files[] = {&a, &b, &cf};
        EXPECT_EQ(publish(files, 3), c.ok) << c.name;
        EXPECT_EQ(dir.read("a.pcd"), c.ok ? "new a\r\n" : "old a\r\n") << c.name;
        if (!c.middle_is_directory) {
            EXPECT_EQ(dir.read("b.pcd"), c.ok ? "new b\r\n" : "old b\r\n") << c.name;
        }
        EXPECT_EQ(dir.read("c.pcd"), c.ok ? "new c\r\n" : "<missing>") << c.name;
        for (auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string()[0], '.') << c.name << ": " << e.path();
    }
}

}  // namespace
