// The read loop that the two CSV steps share.
#pragma once

#include <string>
#include <string_view>

#include "text/text_reader.h"
#include "records/csv_split.h"
#include "records/record_fault.h"

/// Says on standard error why a CSV input gave no line.
void report_read_failure(const text_reader& in, text_reader::status got, const std::string& name);

/// The next line of a CSV input. false at the end of the input (ok true) or
/// when the input cannot be read or the line is too long (ok false, said on
/// standard error with the line number).
inline bool next_record_line(text_reader& in, const std::string& name, csv_line& line, bool& ok) {
    auto got = in.next(line.text);
    if (got == text_reader::status::line) {
        line.marks = in.marks();
        return ok = true;
    }
    ok = got == text_reader::status::end;
    if (!ok) report_read_failure(in, got, name);
    return false;
}

/// Says on standard error that the record at name:line names none of the 47 prefectures.
void report_unknown_ken(const std::string& name, long line);

/// Says on standard error why the record at name:line is refused.
void report_fault(record_fault f, const std::string& name, long line);
