#include "result_names.h"

#include <cerrno>

#include "os/os.h"
#include "text/bytes.h"

namespace {

// Temporary files are hidden, carry the number of the process that made
// them, and do not end in .pcd, so that nothing that picks up result/*.pcd
// ever sees a partial file. The records of a replace share the pattern,
// with a suffix of their own, so that the sweep of temporaries never takes one.
constexpr std::string_view temp_prefix = ".pcdconv-";

bool is_unique_name(const char* name, std::string_view suffix) {
    std::string_view s = name;
    if (s.substr(0, temp_prefix.size()) != temp_prefix) return false;
    s.remove_prefix(temp_prefix.size());
    auto digits = [&s] {
        std::size_t n = 0;
        while (n < s.size() && is_digit(s[n])) ++n;
        s.remove_prefix(n);
        return n > 0;
    };
    if (!digits() || s.empty() || s[0] != '-') return false;
    s.remove_prefix(1);
    return digits() && s == suffix;
}

}  // namespace

std::string result_path(std::string_view name) {
    std::string p = "result";
    p += os::dir_sep;
    p += name;
    return p;
}

bool is_temporary_name(const char* name) { return is_unique_name(name, temp_suffix); }

bool is_record_name(const char* name) { return is_unique_name(name, record_suffix); }

void remove_stale_temporaries(const char* dir) { os::remove_files_named(dir, is_temporary_name); }

std::string unique_name(const std::string& dir, std::string_view suffix) {
    static unsigned serial = 0;
    static const std::string pid = std::to_string(os::process_id());
    std::string name = dir;
    name.append(temp_prefix).append(pid).append("-");
    name.append(std::to_string(++serial)).append(suffix);
    return name;
}

int create_unique(const std::string& dir, std::string_view suffix, std::string& name) {
    for (int tries = 0; tries < 100; ++tries) {
        name = unique_name(dir, suffix);
        int fd = os::create_new(name.c_str());
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;  // EEXIST: left by an earlier run with our number
    }
    int err = errno;
    name.clear();
    errno = err;
    return -1;
}

std::string dir_of(const std::string& path) { return path.substr(0, path.find_last_of(os::dir_seps) + 1); }

std::string_view dir_name(std::string_view dir) { return dir.substr(0, dir.size() ? dir.size() - 1 : 0); }

std::string_view base_name(std::string_view path) { return path.substr(path.find_last_of(os::dir_seps) + 1); }
