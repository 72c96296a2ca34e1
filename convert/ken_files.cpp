// Step 1: the prefecture files. Every record of ken_all.csv, cut down to
// old code, postal code, prefecture, city and town area, goes into the file
// of its prefecture. The published file lists its records prefecture by
// prefecture, so each file is normally written in one stretch.
#include "../platform/input_file.h"
#include "../platform/out_file.h"
#include "../platform/report.h"
#include "../records/ken_tbl.h"
#include "record_input.h"
#include "steps.h"

namespace {

// 新規県名ファイルオープン失敗 (failed to open new prefecture-name file)
constexpr std::string_view msg_new_ken_open =
    "\x90\x56\x8b\x4b\x8c\xa7\x96\xbc\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76"
    "\x83\x93\x8e\xb8\x94\x73";

}  // namespace

record_fault format_ken_record(std::string_view& ken_mei, char (&out_buff1)[line_size],
                               std::size_t& len, std::string_view line, split_line& tmp) {
    split_csv_line(line, tmp);
    constexpr std::uint64_t used = 0x1C6;  // fields 1, 2, 6, 7 and 8
    if (auto f = check_record(tmp, record_min_fields, used)) return f;
    // All views first: the copies below may alias anything, the compiler must assume.
    const auto old = field_at(tmp, 1), zip = field_at(tmp, 2), city = field_at(tmp, 7),
               town = field_at(tmp, 8);
    ken_mei = field_at(tmp, 6);
    char* o = put_field(out_buff1, old);
    *o++ = '\t';
    o = put_field(o, zip);
    *o++ = '\t';
    o = put_field(o, ken_mei);
    *o++ = '\t';
    o = put_field(o, city);
    *o++ = '\t';
    o = put_field(o, town);
    *o++ = '\n';
    len = std::size_t(o - out_buff1);
    return {};
}

int make_ken_files() {
    text_reader in(line_size - 1);
    std::string in_name;
    if (!open_input(in, "ken_all.csv", in_name)) return 1;
    // Every prefecture's file stays under its temporary name until the
    // whole input has been read: a failure, or an interrupt, then leaves
    // all 47 files as they were. Declared first, so removed last.
    staged_file files[ken_tbl.size()];
    out_file out;
    int ken = -1;  // row of the prefecture being written
    split_line tmp;
    char out_buff1[line_size];
    std::string_view line;
    bool ok;
    while (next_record_line(in, in_name, line, ok)) {
        std::string_view ken_mei;
        std::size_t len;
        if (auto f = format_ken_record(ken_mei, out_buff1, len, line, tmp)) {
            report_fault(f, in_name, in.line_no());
            return 1;
        }
        if (ken < 0 || ken_mei != ken_tbl[ken].name) {
            if (!out.close()) {
                out.report();
                return 1;
            }
            ken = find_ken(ken_mei);
            if (ken < 0) {
                report_unknown_ken(in_name, in.line_no());
                return 1;
            }
            const auto file = ken_tbl[ken].file;
            say({"file=", file, "\n"});
            // A prefecture met again goes on at the end of its own file.
            staged_file& f = files[ken];
            if (!(f.staged() ? out.reopen(f) : out.create(f, result_path(file)))) {
                say({"\n", msg_new_ken_open, "=", file, "\n"});
                out.report();
                return 1;
            }
        }
        if (!out.write_line({out_buff1, len})) {
            out.report();
            return 1;
        }
    }
    if (!ok) return 1;
    if (!out.close()) {
        out.report();
        return 1;
    }
    staged_file* done[ken_tbl.size()];
    std::size_t n = 0;
    for (auto& f : files)
        if (f.staged()) done[n++] = &f;
    return publish(done, n) ? 0 : 1;
}
