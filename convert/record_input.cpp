/*
 * Words the failures met by the header's read loops as messages on standard error; only
 * report_fault also yields a status.
 */
#include "record_input.h"

#include "text/report.h"

void report_read_failure(const text_reader& in, text_reader::status got, const std::string& name) {
    if (got == text_reader::status::long_line) diag(name, in.line_no(), "line longer than %d bytes", int(line_size - 1));
    else in.report(name);
}

void report_no_line_end(const std::string& name, long line) {
    diag(name, line, "the last line has no line end: the file looks cut short");
}

void report_unknown_ken(const std::string& name, long line) {
    diag(name, line, "the prefecture name is none of the 47 (is the file in Shift-JIS?)");
}

int report_fault(record_fault f, const std::string& name, long line) {
    switch (f.kind) {
    case record_fault::none:
    // The room callback has already said why it stopped, so nothing is added here.
    case record_fault::stopped:
    case record_fault::partial: break;
    case record_fault::wrong_field_count:
        diag(name, line, "record has %d field%s, the published layout has %d", f.field,
             f.field == 1 ? "" : "s", f.needed);
        break;
    case record_fault::bad_byte:
        // Here field is an index from 0, so 0 prints as field 1; in the case above it is a count
        // and prints unchanged.
        diag(name, line, "field %d holds a TAB, CR or NUL byte", f.field + 1);
        break;
    }
    return 1;
}
