#include "result_names.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "records/ken_tbl.h"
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
    std::string p = result_dir_name;
    p += os::dir_sep;
    p += name;
    return p;
}

int open_result_file(std::string_view name) {
    os::file_id id;
    return os::read_at(dir_at(result_dir_name), std::string(name).c_str(), id);
}

int step_of_output(std::string_view name) {
    if (name == office_file_name) return 2;
    if (name == index_file_name || name == manifest_file_name) return 3;
    for (const auto& row : ken_tbl)
        if (name == row.file) return 1;
    return 0;
}

const os::dir_ref& dir_at(std::string_view path) {
    // A handful of directories at most: the run's one, and a test's few.
    static std::vector<std::unique_ptr<os::dir_ref>> opened;
    std::string_view want = path;
    if (!want.empty() && std::string_view(os::dir_seps).find(want.back()) != std::string_view::npos)
        want.remove_suffix(1);
    if (want.empty()) want = ".";
    for (const auto& d : opened)
        if (d->path == want) return *d;
    opened.push_back(std::make_unique<os::dir_ref>());
    os::open_dir(std::string(want).c_str(), *opened.back());
    return *opened.back();
}

const char* missing_dir_advice(const os::dir_ref& d, int err) {
    if (err != ENOENT || d.path != result_dir_name) return "";
    // A link to nowhere, or a file put there (which Windows says is no such
    // file): mkdir would fail on it.
    os::file_id id;
    if (os::identify_at(dir_at("."), result_dir_name, id) || errno != ENOENT) return "";
    return "; there is no directory result: make it first: mkdir result";
}

bool is_temporary_name(const char* name) { return is_unique_name(name, temp_suffix); }

bool is_record_name(const char* name) { return is_unique_name(name, record_suffix); }

std::string_view pid_of_name(std::string_view name) {
    name.remove_prefix(temp_prefix.size());
    return name.substr(0, name.find('-'));
}

std::string unique_name(std::string_view suffix) {
    static unsigned serial = 0;
    static const std::string pid = std::to_string(os::process_id());
    std::string name(temp_prefix);
    name.append(pid).append("-");
    name.append(std::to_string(++serial)).append(suffix);
    return name;
}

int create_unique(const os::dir_ref& d, std::string_view suffix, std::string& name) {
    for (int tries = 0; tries < 100; ++tries) {
        name = unique_name(suffix);
        int fd = os::create_at(d, name.c_str());
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;  // EEXIST: left by an earlier run with our number
    }
    name.clear();
    return -1;
}

bool remove_own_file(const os::dir_ref& d, const std::string& name) {
    os::file_id id;
    if (!os::identify_at(d, name.c_str(), id)) return errno == ENOENT;
    if (id.kind != os::file_id::type::regular || id.uid != os::user_id()) return true;
    os::set_read_only_at(d, name.c_str(), false);
    return os::remove_at(d, name.c_str());
}

void remove_own_temporaries(const os::dir_ref& d, const std::function<bool(std::string_view pid)>& pick) {
    std::vector<std::string> temps;
    if (!os::names_in(d, is_temporary_name, temps)) return;
    for (const auto& t : temps)
        if (pick(pid_of_name(t))) remove_own_file(d, t);
}

void remove_stale_temporaries(const os::dir_ref& d) {
    std::vector<std::string> records;
    if (!os::names_in(d, is_record_name, records)) return;
    // A record names only temporaries with its own process number.
    remove_own_temporaries(d, [&](std::string_view pid) {
        for (const auto& r : records)
            if (pid_of_name(r) == pid) return false;
        return true;
    });
}

std::string path_in(const os::dir_ref& d, std::string_view name) {
    std::string p = d.path;
    p += os::dir_sep;
    p += name;
    return p;
}

std::string dir_of(const std::string& path) { return path.substr(0, path.find_last_of(os::dir_seps) + 1); }

std::string_view base_name(std::string_view path) { return path.substr(path.find_last_of(os::dir_seps) + 1); }
