/*
 * Tries the exact name first and looks for other spellings only after ENOENT, so a file that
 * exists but cannot be opened is reported, never replaced by a near match.
 */
#include "input_file.h"

#include <cerrno>

#include "os/os.h"
#include "text/report.h"

bool open_input(text_reader& in, const char* name, std::string& opened) {
    opened = name;
    if (in.open(name)) return true;
    if (in.error() != ENOENT) {
        in.report(opened);
        return false;
    }
    std::vector<std::string> names;
    if (!os::names_ignoring_case(name, names)) {
        diag_errno(name, "cannot search the current directory", errno);
        return false;
    }
    if (names.empty()) {
        in.report(opened);
        return false;
    }
    if (names.size() > 1) {
        diag(name, 0, "%d files match this name when letter case is ignored (%s, %s%s); keep one",
             int(names.size()), names[0].c_str(), names[1].c_str(), names.size() > 2 ? ", ..." : "");
        return false;
    }
    // Set before the second open, so that a failure there names the file found.
    opened = names[0];
    if (in.open(opened.c_str())) return true;
    in.report(opened);
    return false;
}
