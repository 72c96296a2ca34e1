// Step 1: the prefecture files. Every record of ken_all.csv, cut down to
// old code, postal code, prefecture, city and town area, goes into the file
// of its prefecture. The published file lists its records prefecture by
// prefecture, so each file is normally written in one stretch; in any other
// order the files all stay open, each with a small buffer of its own.
#include <bit>
#include <cstdint>
#include <cstring>

#include "run/out_set.h"
#include "text/report.h"
#include "records/ken_tbl.h"
#include "records/record_layout.h"
#include "record_input.h"
#include "steps.h"

namespace {

// 新規県名ファイルオープン失敗 (failed to open new prefecture-name file)
constexpr std::string_view msg_new_ken_open =
    "\x90\x56\x8b\x4b\x8c\xa7\x96\xbc\x83\x74\x83\x40\x83\x43\x83\x8b\x83\x49\x81\x5b\x83\x76"
    "\x83\x93\x8e\xb8\x94\x73";

// The prefecture-file line.
constexpr auto ken_line = out_columns(col({ken_field::old_code}), col({ken_field::zip}), col({ken_field::ken}),
                                      col({ken_field::city}), col({ken_field::town}));

// "file=NAME", built in place: a shuffled input prints one for nearly every record.
void say_file_line(std::string_view file) {
    char text[64] = "file=";
    std::memcpy(text + 5, file.data(), file.size());
    text[5 + file.size()] = '\n';
    say_line({text, 6 + file.size()});
}

// The line in two parts: its first two columns, which nearly every
// published record holds in the same bytes (13101,"100  ","1000001",: a
// code of five bytes, then the old code of five and the postal code of
// seven, both quoted), and the rest.
constexpr auto ken_line_head = out_columns(col({ken_field::old_code}), col({ken_field::zip}));
constexpr auto ken_line_tail = out_columns(col({ken_field::ken}), col({ken_field::city}), col({ken_field::town}));

// The starts of fields 0 to 3 of such a record, 0, 6, 14 and 24, as the
// split leaves them in memory: four uint16_t.
constexpr std::uint64_t usual_head = std::endian::native == std::endian::little
                                         ? std::uint64_t(24) << 48 | std::uint64_t(14) << 32 | 6u << 16
                                         : std::uint64_t(6) << 32 | 14u << 16 | 24u;

// The first two columns of any other record, each ended by TAB: out of
// the loop, which then holds one copy of the other columns' code.
[[gnu::noinline]] char* put_ken_head(char* out, const split_line& s, std::size_t in_len) {
    char* o = out + put_columns<ken_line_head>(out, s, in_len);
    o[-1] = '\t';
    return o;
}

// The prefecture-file line of a record split by split_record into out_buff1.
[[gnu::always_inline]] inline std::size_t put_ken_line(char* out_buff1, const split_line& tmp, std::size_t in_len) {
    // Such a record's two fields, as checked_field finds them (bytes 7 to
    // 11 and 15 to 21), copied eight bytes each, the TABs put over the rest.
    const char* b = tmp.base;
    std::uint64_t head;
    std::memcpy(&head, tmp.beg, sizeof head);
    char* o = out_buff1 + 14;
    if (head == usual_head && b[6] == '"' && b[14] == '"') [[likely]] {
        std::memcpy(out_buff1, b + 7, 8);
        out_buff1[5] = '\t';
        std::memcpy(out_buff1 + 6, b + 15, 8);
        out_buff1[13] = '\t';
    } else {
        o = put_ken_head(out_buff1, tmp, in_len);
    }
    return std::size_t(o - out_buff1) + put_columns<ken_line_tail>(o, tmp, in_len);
}

// The records of in into the prefecture files; popcnt as for count_bits.
template <bool popcnt>
[[gnu::always_inline]] inline int convert_ken(text_reader& in, const std::string& in_name) {
    // Every prefecture's file stays under its temporary name until the
    // whole input has been read: a failure, or an interrupt, then leaves
    // all 47 files as they were.
    out_set out(ken_tbl.size());
    int ken = -1;  // row of the prefecture being written
    split_line tmp;
    csv_line line;
    bool ok;
    while (next_record_line(in, in_name, line, ok)) {
        if (auto f = split_record<ken_line, ken_field::count, popcnt>(line, tmp))
            return report_fault(f, in_name, in.line_no());
        const int row = ken_of_record(checked_field(tmp, ken_field::ken), ken, in_name, in.line_no());
        if (row < 0) return 1;
        if (row != ken) {
            ken = row;
            if (!out.end_turn()) return fail_step(out.fault());
            const auto file = ken_tbl[ken].file;
            say_file_line(file);
            // A prefecture met again goes on at the end of its own file.
            if (!out.start_turn(std::size_t(ken), file)) {
                if (out.open_failed()) say({"\n", msg_new_ken_open, "=", file, "\n"});
                return fail_step(out.fault());
            }
        }
        // The line is built in its file's buffer: no copy.
        char* out_buff1 = out.line_room(line_size);
        if (!out_buff1) return fail_step(out.fault());
        out.put_line(put_ken_line(out_buff1, tmp, line.text.size()));
    }
    if (!ok) return 1;
    if (!out.close()) return fail_step(out.fault());
    return out.publish() ? 0 : fail_step(out.fault());
}

struct ken_loop {
    template <bool popcnt>
    [[gnu::always_inline]] static int run(text_reader& in, const std::string& in_name) {
        return convert_ken<popcnt>(in, in_name);
    }
};

}  // namespace

record_fault format_ken_record(std::string_view& ken_mei, char* out_buff1,
                               std::size_t& len, const csv_line& line, split_line& tmp) {
    if (auto f = split_record<ken_line, ken_field::count, false>(line, tmp)) return f;
    ken_mei = checked_field(tmp, ken_field::ken);
    len = put_ken_line(out_buff1, tmp, line.text.size());
    return {};
}

int make_ken_files() { return convert_csv_input<ken_loop>("ken_all.csv"); }
