#include "pass_record.h"

#include <charconv>

#include "result_names.h"

namespace {

// The first lines a record can begin with. Only the version 2 headers of
// this platform's identification are written.
constexpr std::string_view prefix = "pcdconv pass ";
struct header {
    std::string_view text;
    int version;
    bool by_inode, way_known;
    name_way way;
};
constexpr header headers[] = {
    {"pcdconv pass 2 inode swap\n", 2, true, true, name_way::swap},
    {"pcdconv pass 2 inode move\n", 2, true, true, name_way::move},
    {"pcdconv pass 2 name move\n", 2, false, true, name_way::move},
    {"pcdconv pass 1 inode\n", 1, true, false, name_way::move},
    {"pcdconv pass 1 name\n", 1, false, false, name_way::move},
};

std::string_view header_of(name_way way) {
    if (!os::ids_have_inodes) return headers[2].text;
    return way == name_way::swap ? headers[0].text : headers[1].text;
}

// The next TAB-separated field of s, taken off it; false when it is empty.
bool take_field(std::string_view& s, std::string_view& field) {
    auto tab = s.find('\t');
    field = s.substr(0, tab);
    s.remove_prefix(tab == std::string_view::npos ? s.size() : tab + 1);
    return !field.empty();
}

// A decimal number of 64 bits (up to 20 digits), nothing else.
bool number(std::string_view s, unsigned long long& v) {
    if (s.empty() || s.size() > 20 || s[0] == '+' || s[0] == '-') return false;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
    return err == std::errc() && end == s.data() + s.size();
}

// A checksum of the version's length, in lowercase hexadecimal digits.
bool checksum(std::string_view s, std::size_t digits) {
    if (s.size() != digits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// One of the run's own temporary names, of the record's process.
bool own_temporary(std::string_view name, std::string_view pid) {
    return is_temporary_name(std::string(name).c_str()) && pid_of_name(name) == pid;
}

bool parse_line(std::string_view line, std::string_view pid, int version, recorded& r) {
    const std::size_t n = version == 1 ? 9 : 11;
    std::string_view f[11];
    for (std::size_t i = 0; i < n; ++i)
        if (!take_field(line, f[i])) return false;
    if (!line.empty() || !is_output_name(f[0]) || !own_temporary(f[1], pid) || !own_temporary(f[2], pid)) return false;
    r.final = f[0];
    r.temp = f[1];
    r.aside = f[2];
    r.sum = f[5];
    if (!number(f[3], r.ino) || !number(f[4], r.size) || !checksum(f[5], version == 1 ? 16 : file_sum::hex_digits))
        return false;
    // The earlier file: each of its numbers, or "-" for each where there was none.
    const std::size_t old_fields = n - 7;
    unsigned long long* old[] = {&r.old_ino, &r.old_size, &r.old_uid, &r.old_mtime};
    r.had = f[6] != "-";
    for (std::size_t i = 0; i < old_fields; ++i)
        if (r.had ? !number(f[6 + i], *old[i]) : f[6 + i] != "-") return false;
    const std::string_view flags = f[n - 1];
    r.old_read_only = flags == "r";
    return flags == "r" || flags == "-";
}

}  // namespace

void record_text::add(std::string_view final, std::string_view temp, std::string_view aside, unsigned long long ino,
                      const file_sum& sum, const os::file_id& old) {
    lines_.append(final).append("\t").append(temp).append("\t").append(aside).append("\t");
    lines_.append(std::to_string(ino)).append("\t").append(std::to_string(sum.size())).append("\t");
    lines_.append(sum.hex()).append("\t");
    if (old.kind == os::file_id::type::none) {
        lines_.append("-\t-\t-\t-");
    } else {
        for (auto v : {old.ino, old.size, old.uid})
            lines_.append(std::to_string(v)).append("\t");
        lines_.append(std::to_string(old.mtime_ns));
    }
    lines_.append(old.read_only ? "\tr\n" : "\t-\n");
}

bool record_text::write(const os::dir_ref& d, name_way way, std::string& name) const {
    std::string text(header_of(way));
    text.append(lines_).append("end\n");
    const int fd = create_unique(d, record_suffix, name);
    if (fd < 0) return false;
    bool written = os::write_all(fd, text.data(), text.size()) && os::sync_fd(fd);
    if (written) {
        written = os::close_fd(fd);
    } else {
        const os::keep_errno why;  // the write's or the sync's, not the close's
        os::close_fd(fd);
    }
    if (!written) {
        const os::keep_errno why;
        os::remove_at(d, name.c_str());
    }
    return written;
}

parsed parse_record(std::string_view text, std::string_view pid, record& r) {
    r.files.clear();
    // Zeros where a power cut left blocks that were never written: a record
    // never synced, which began no replace.
    if (text.find('\0') != std::string_view::npos) return parsed::cut_short;
    const header* h = nullptr;
    for (const auto& known : headers) {
        if (text.size() < known.text.size() && known.text.substr(0, text.size()) == text) return parsed::cut_short;
        if (text.substr(0, known.text.size()) == known.text) h = &known;
    }
    if (!h) {
        // "pcdconv pass N ...": a version of the record this build does not know.
        if (text.substr(0, prefix.size()) != prefix) return parsed::not_a_record;
        const std::string_view rest = text.substr(prefix.size());
        unsigned long long version;
        const auto end = rest.find_first_of(" \n");
        if (end == std::string_view::npos || !number(rest.substr(0, end), version)) return parsed::not_a_record;
        return version == 1 || version == 2 ? parsed::not_a_record : parsed::other_version;
    }
    if (h->by_inode != os::ids_have_inodes) return parsed::other_platform;
    r.version = h->version;
    r.by_inode = h->by_inode;
    r.way_known = h->way_known;
    r.way = h->way;
    text.remove_prefix(h->text.size());
    for (;;) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return parsed::cut_short;
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (line == "end") return text.empty() && !r.files.empty() ? parsed::whole : parsed::not_a_record;
        r.files.emplace_back();
        if (!parse_line(line, pid, r.version, r.files.back())) return parsed::not_a_record;
    }
}
