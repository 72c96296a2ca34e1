// The read loop that the two CSV steps share.
#pragma once

#include <string>
#include <string_view>

#include "run/input_file.h"
#include "run/io_fault.h"
#include "text/text_reader.h"
#include "records/csv_marks.h"
#include "records/csv_split.h"
#include "records/record_fault.h"
#include "record_step.h"

/// Says on standard error why a CSV input gave no line.
void report_read_failure(const text_reader& in, text_reader::status got, const std::string& name);

/// Says on standard error that the last line, name:line, has no line end.
void report_no_line_end(const std::string& name, long line);

/// The next line of a CSV input. false at the end of the input (ok true) or
/// when the input cannot be read, the line is too long or it is a last line
/// without a line end, which a file cut short ends with (ok false, said on
/// standard error with the line number).
inline bool next_record_line(text_reader& in, const std::string& name, csv_line& line, bool& ok) {
    auto got = in.next(line.text);
    if (got == text_reader::status::line) {
        line.marks = in.marks();
        if (line.text.back() == '\n') return ok = true;
        report_no_line_end(name, in.line_no());
        return ok = false;
    }
    ok = got == text_reader::status::end;
    if (!ok) report_read_failure(in, got, name);
    return false;
}

/// Calls take(start, whole) for each line of a CSV input: for the lines
/// that start in the words that the reader has marked, as
/// text_reader::for_each_marked_start hands them, take finding each one's
/// end; then for one line as next_record_line gives it, whole its known
/// length; and so on to the end. While take runs, in.line_no() is its
/// line's number once it has its length. true at the end of the input;
/// false when take returns false or when the input fails or ends with a
/// line that is refused (said on standard error).
template <class Take>
[[gnu::always_inline]] inline bool take_record_lines(text_reader& in, const std::string& name, Take take) {
    for (;;) {
        if (!in.for_each_marked_start(take)) return false;
        csv_line line;
        bool ok;
        if (!next_record_line(in, name, line, ok)) return ok;
        if (!take(line_start{line.text.data(), line.marks}, known_end{line.text.size()})) return false;
    }
}

/// Says on standard error that the record at name:line names none of the 47 prefectures.
void report_unknown_ken(const std::string& name, long line);

/// Says on standard error why the record at name:line is refused; the
/// status of the step that stops on it, 1.
int report_fault(record_fault f, const std::string& name, long line);

/// Each record of a CSV input through the record step of layout R, its
/// line built in out's buffer (an out_file or an out_set: line_room,
/// put_line, fault) and completed there: no copy. turn(row) is called once
/// a record is checked that names another prefecture than the record
/// before (row: its row), before its line's room is taken; it returns false
/// when it cannot go on (it has said why). A line that is not whole in the
/// marks is taken once the reader delivers it, and one that is refused
/// writes nothing out. true at the end of the input; false once a failure
/// has been said.
template <class R, class Out, class Turn>
[[gnu::always_inline]] inline bool take_records(text_reader& in, const std::string& name, Out& out, Turn turn) {
    int ken = -1;  // the row whose file is written: the files are grouped by prefecture
    ken_seen seen;
    auto room = [&](int row) __attribute__((always_inline)) -> char* {
        if (row < 0) {
            report_unknown_ken(name, in.line_no());
            return nullptr;
        }
        if (row != ken) {
            if (!turn(row)) return nullptr;
            ken = row;
        }
        char* at = out.line_room(line_size);
        if (!at) fail_step(out.fault());
        return at;
    };
    split_line tmp;
    return take_record_lines(in, name, [&](line_start line, auto&& whole) __attribute__((always_inline)) {
        std::size_t len;
        if (auto f = record_step<R>(line, whole, tmp, seen, room, len))
            return f.kind == record_fault::partial || (report_fault(f, name, in.line_no()), false);
        out.put_line(len);
        return true;
    });
}

/// Opens the CSV input name, as open_input finds it, and runs loop(in,
/// in_name), the step's loop, over its records, the reader in this frame.
/// The status of the step.
template <class Loop>
[[gnu::always_inline]] inline int convert_csv_input(const char* name, Loop loop) {
    text_reader in(line_size - 1, mark_csv);
    std::string in_name;
    if (!open_input(in, name, in_name)) return 1;
    return loop(in, in_name);
}
