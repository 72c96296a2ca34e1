// Step 1's loop: every record of ken_all.csv into the file of its
// prefecture. Compiled once for each variant (csv_loops_*.cpp), each time
// for that variant's processors.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "run/out_set.h"
#include "text/report.h"
#include "text/text_reader.h"
#include "records/ken_tbl.h"
#include "record_input.h"

namespace ken_loop {

// 新規県名ファイルオープン失敗 (failed to open new prefecture-name file)
constexpr std::string_view msg_new_ken_open =
    "\x90\x56\x8b\x4b\x8c\xa7\x96\xbc\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76"
    "\x83\x93\x8e\xb8\x94\x73";

// "file=NAME", built in place: a shuffled input prints one for nearly every record.
inline void say_file_line(std::string_view file) {
    char text[64] = "file=";
    std::memcpy(text + 5, file.data(), file.size());
    text[5 + file.size()] = '\n';
    say_line({text, 6 + file.size()});
}

// The records of in into the prefecture files.
[[gnu::always_inline]] inline int run(text_reader& in, const std::string& in_name) {
    // Every prefecture's file stays under its temporary name until the
    // whole input has been read: a failure, or an interrupt, then leaves
    // all 47 files as they were.
    out_set out(ken_tbl.size());
    // Each line is built in its prefecture's file buffer. Every failure is
    // said where it happens; the step's status is then 1.
    auto turn = [&](int row) __attribute__((always_inline)) {
        if (!out.end_turn()) return fail_step(out.fault()), false;
        const auto file = ken_tbl[std::size_t(row)].file;
        say_file_line(file);
        // A prefecture met again goes on at the end of its own file.
        if (out.start_turn(std::size_t(row), file)) return true;
        if (out.open_failed()) say({"\n", msg_new_ken_open, "=", file, "\n"});
        return fail_step(out.fault()), false;
    };
    if (!take_records<ken_record>(in, in_name, out, turn)) return 1;
    // No record, so no prefecture file is replaced: said, since a file of
    // 0 bytes is more likely a download that failed than a month without
    // addresses.
    if (in.empty()) diag(in_name, 0, "is empty: the prefecture files are left as they are");
    if (!out.close()) return fail_step(out.fault());
    return out.publish() ? 0 : fail_step(out.fault());
}

}  // namespace ken_loop
