#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/os.h"
#include "text/report.h"

namespace {

// The advice for the input name that is not there when its archive (the
// name with .zip for its ending, in any letter case) lies beside it: to
// unpack it first, named as it is found; none where there is no archive.
std::string unzip_advice(const char* name) {
    const char* dot = std::strrchr(name, '.');
    std::string zip(name, dot ? std::size_t(dot - name) : std::strlen(name));
    zip += ".zip";
    std::vector<std::string> found;
    if (!os::names_ignoring_case(zip.c_str(), found) || found.empty()) return {};
    // Several in other cases: any unpacks; the first in byte order, so that
    // the words do not hang on the directory's order.
    const std::string& z = *std::min_element(found.begin(), found.end());
    return "; " + z + " is here: unzip it first: unzip " + z;
}

}  // namespace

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
        in.report(opened, unzip_advice(name));
        return false;
    }
    if (names.size() > 1) {
        diag(name, 0, "%d files match this name when letter case is ignored (%s, %s%s); keep one",
             int(names.size()), names[0].c_str(), names[1].c_str(), names.size() > 2 ? ", ..." : "");
        return false;
    }
    opened = names[0];
    if (in.open(opened.c_str())) return true;
    in.report(opened);
    return false;
}
