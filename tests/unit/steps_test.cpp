// A step run in this process, for the one failure that no outside condition
// brings about at that step alone: step 2 would meet a missing `result`
// first. Standard output and standard error go to files for the call.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "convert/steps.h"
#include "text/report.h"
#include "temp_dir.h"

namespace {

#ifdef _WIN32
const std::string eol = "\r\n", sep = "\\";
#else
const std::string eol = "\n", sep = "/";
#endif

TEST(MakePrefixIndex, ConversionDbFileThatCannotBeCreated) {
    temp_dir dir;  // no result in it
    auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::fflush(nullptr);
    int out = ::dup(1), err = ::dup(2);
    int o = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0666), e = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(o, 1);
    ::dup2(e, 2);
    int status = make_prefix_index();
    bool flushed = close_console();
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(o);
    ::close(e);
    std::filesystem::current_path(here);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(flushed);
    // 変換DBファイルオープン失敗=result/zipmap.pcd
    EXPECT_EQ(dir.read("out"), eol + "\x95\xcf\x8a\xb7\x44\x42\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76"
                                     "\x83\x93\x8e\xb8\x94\x73=result" + sep + "zipmap.pcd" + eol);
    EXPECT_EQ(dir.read("err"), "pcdconv: result" + sep + "zipmap.pcd: cannot create: No such file or directory; "
                               "there is no directory result: make it first: mkdir result" + eol);
}

}  // namespace
