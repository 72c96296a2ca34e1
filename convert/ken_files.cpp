// Step 1: the prefecture files. Every record of ken_all.csv, cut down to
// old code, postal code, prefecture, city and town area, goes into the file
// of its prefecture. The published file lists its records prefecture by
// prefecture, so each file is normally written in one stretch; in any other
// order the files all stay open, each with a small buffer of its own.
#include <cstring>

#include "run/out_set.h"
#include "text/report.h"
#include "records/ken_tbl.h"
#include "record_input.h"
#include "record_step.h"
#include "steps.h"

namespace {

// 新規県名ファイルオープン失敗 (failed to open new prefecture-name file)
constexpr std::string_view msg_new_ken_open =
    "\x90\x56\x8b\x4b\x8c\xa7\x96\xbc\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76"
    "\x83\x93\x8e\xb8\x94\x73";

// "file=NAME", built in place: a shuffled input prints one for nearly every record.
void say_file_line(std::string_view file) {
    char text[64] = "file=";
    std::memcpy(text + 5, file.data(), file.size());
    text[5 + file.size()] = '\n';
    say_line({text, 6 + file.size()});
}

// The records of in into the prefecture files.
[[gnu::always_inline]] inline int convert_ken(text_reader& in, const std::string& in_name) {
    // Every prefecture's file stays under its temporary name until the
    // whole input has been read: a failure, or an interrupt, then leaves
    // all 47 files as they were.
    out_set out(ken_tbl.size());
    int ken = -1;  // row of the prefecture being written
    int status = 1;
    // Each line is built in its prefecture's file buffer: no copy.
    auto room = [&](int row) __attribute__((always_inline)) -> char* {
        if (row < 0) {
            report_unknown_ken(in_name, in.line_no());
            return nullptr;
        }
        if (row != ken) {
            ken = row;
            if (!out.end_turn()) return status = out.fail_step(), nullptr;
            const auto file = ken_tbl[std::size_t(ken)].file;
            say_file_line(file);
            // A prefecture met again goes on at the end of its own file.
            if (!out.start_turn(std::size_t(ken), file)) {
                if (out.open_failed()) say({"\n", msg_new_ken_open, "=", file, "\n"});
                return status = out.fail_step(), nullptr;
            }
        }
        char* out_buff1 = out.line_room(line_size);
        if (!out_buff1) status = out.fail_step();
        return out_buff1;
    };
    split_line tmp;
    csv_line line;
    bool ok;
    while (next_record_line(in, in_name, line, ok)) {
        std::size_t len;
        if (auto f = record_step<ken_record>(line, tmp, ken, room, len))
            return f.kind == record_fault::stopped ? status : report_fault(f, in_name, in.line_no());
        out.put_line(len);
    }
    if (!ok) return 1;
    if (!out.close()) return out.fail_step();
    return out.publish() ? 0 : 1;
}

struct ken_loop {
    [[gnu::always_inline]] static int run(text_reader& in, const std::string& in_name) {
        return convert_ken(in, in_name);
    }
};

}  // namespace

record_fault format_ken_record(std::string_view& ken_mei, char* out_buff1,
                               std::size_t& len, const csv_line& line, split_line& tmp) {
    auto f = record_step<ken_record>(line, tmp, -1, [&](int) { return out_buff1; }, len);
    if (!f) ken_mei = checked_field(tmp, ken_field::ken);
    return f;
}

int make_ken_files() { return convert_csv_input<ken_loop>("ken_all.csv"); }
