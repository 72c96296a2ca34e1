// Text into an output file as the steps write it: line by line.
#pragma once

#include <string_view>

#include "run/out_file.h"

/// Writes text, whole lines each ending with its LF, into out through
/// write_line, each LF stored as CR LF; false when a line fails.
inline bool write_text(out_file& out, std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto n = end == std::string_view::npos ? text.size() : end + 1;
        if (!out.write_line(text.substr(0, n))) return false;
        text.remove_prefix(n);
    }
    return true;
}
