#include "record_input.h"

#include "../platform/report.h"

bool next_record_line(text_reader& in, const std::string& name, std::string_view& line, bool& ok) {
    switch (in.next(line)) {
    case text_reader::status::line: return ok = true;
    case text_reader::status::end: ok = true; return false;
    case text_reader::status::long_line:
        diag(name, in.line_no(), "line longer than %zu bytes", line_size - 1);
        break;
    case text_reader::status::failed: in.report(name); break;
    }
    ok = false;
    return false;
}

void report_fault(record_fault f, const std::string& name, long line) {
    switch (f.kind) {
    case record_fault::none: break;
    case record_fault::too_few_fields:
        diag(name, line, "record has %d field%s, at least %d are needed", f.field,
             f.field == 1 ? "" : "s", record_min_fields);
        break;
    case record_fault::bad_byte:
        diag(name, line, "field %d holds a TAB, CR or NUL byte", f.field + 1);
        break;
    }
}
