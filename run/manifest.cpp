#include "manifest.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "records/ken_tbl.h"
#include "result_names.h"

namespace {

struct noted {
    std::string_view name;
    file_sum sum;
    bool written = false;  // by a pass of this run, not read back
};

constexpr std::size_t outputs = ken_tbl.size() + 2;  // and the office file and the index

// The outputs besides SHA256SUMS, sorted by name as the file lists them.
// Filled in place: nothing allocates after a pass.
std::array<noted, outputs>& table() {
    static std::array<noted, outputs> t = [] {
        std::array<noted, outputs> t{};
        std::size_t i = 0;
        for (const auto& row : ken_tbl) t[i++].name = row.file;
        t[i++].name = office_file_name;
        t[i++].name = index_file_name;
        std::sort(t.begin(), t.end(), [](const noted& a, const noted& b) { return a.name < b.name; });
        return t;
    }();
    return t;
}

noted* find(std::string_view name) {
    auto& t = table();
    auto it = std::lower_bound(t.begin(), t.end(), name, [](const noted& a, std::string_view n) { return a.name < n; });
    return it != t.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

void note_digest(std::string_view name, const file_sum& sum, bool written) {
    if (noted* n = find(name)) {
        n->sum = sum;
        n->written = written;
    }
}

bool written_by_run(std::string_view name) {
    const noted* n = find(name);
    return n && n->written;
}

std::string manifest_text(const file_sum& index) {
    std::string text;
    for (const auto& n : table()) {
        text += (n.name == index_file_name ? index : n.sum).hex();
        text += "  ";
        text += n.name;
        text += '\n';
    }
    return text;
}
