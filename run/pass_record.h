// The record of a replace: written and synced in result before the final
// pass of a step replaces anything, naming each new file and the earlier
// file at its final name by what identifies them, so that the next run can
// finish a pass that did not end (kill -9, a power cut, a file system gone
// read-only), proving what each name holds before it moves anything. This
// file holds its text alone: writing it, and reading it back.
//
// Its first line gives its version, how files are identified and how the
// pass moved names: "pcdconv pass 2 inode swap" (by inode number, the final
// and the temporary names exchanged), "pcdconv pass 2 inode move" (the
// earlier file stepped aside first, where names cannot be exchanged) or
// "pcdconv pass 2 name move" (Windows: by the names alone). Then a line for
// each file, "FINAL TEMP ASIDE INO SIZE SUM OLD_INO OLD_SIZE OLD_UID
// OLD_MTIME OLD_FLAGS" separated by TABs: the names without their
// directory; the new file's inode number, size and checksum (hexadecimal
// digits); the earlier file's inode number, size, owner and modification
// time in nanoseconds ("-" for each where the final name had none); "r"
// where it was read-only, else "-". Then "end".
//
// Version 1, which earlier builds wrote, has the header "pcdconv pass 1
// inode" or "pcdconv pass 1 name", no way, and lines without OLD_UID and
// OLD_MTIME, with a 64-bit checksum (16 digits). It is still read and
// finished.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "text/file_sum.h"

/// How a pass puts the new files in place: by exchanging each final name
/// with its temporary one, or where names cannot be exchanged, by stepping
/// the earlier file aside to a name of its own first.
enum class name_way : unsigned char { swap, move };

/// One file of a record.
struct recorded {
    std::string final, temp, aside;
    unsigned long long ino = 0, size = 0;
    std::string sum;  // the new file's checksum, as the record gives it
    bool had = false;  // the final name held an earlier file
    unsigned long long old_ino = 0, old_size = 0, old_uid = 0, old_mtime = 0;
    bool old_read_only = false;
};

/// A record read back.
struct record {
    int version = 0;
    bool by_inode = true;
    bool way_known = false;  // version 1 did not say which way it moved names
    name_way way = name_way::move;
    std::vector<recorded> files;
};

/// The text of a record, made before the pass.
class record_text {
public:
    /// Room for the lines of n files made at once: as many allocations
    /// whatever the numbers in the names.
    explicit record_text(std::size_t n) { lines_.reserve(n * line_max); }

    /// Adds the line of one new file, at temp (its inode number ino, its
    /// bytes summed in sum), to replace what stands at final (old: kind
    /// none where nothing does), the earlier file stepping aside to aside
    /// where names cannot be exchanged.
    void add(std::string_view final, std::string_view temp, std::string_view aside, unsigned long long ino,
             const file_sum& sum, const os::file_id& old);

    /// Writes the record of a pass that moves names the way way, as a new
    /// hidden file in d, private to the runner, synced to the disk; its
    /// name in name. false with errno set, and nothing left.
    bool write(const os::dir_ref& d, name_way way, std::string& name) const;

    /// The longest line: three names, a checksum, nine numbers of at most 20 digits, their separators.
    static constexpr std::size_t line_max = 3 * 32 + file_sum::hex_digits + 9 * 20 + 11;

private:
    std::string lines_;
};

/// What a record's text is.
enum class parsed {
    whole,           // a record of this build's, with every line and its end
    cut_short,       // the beginning of one: never synced, it began no replace
    other_version,   // "pcdconv pass N" of a version this build does not know
    other_platform,  // a record of a build that identifies files the other way
    not_a_record,    // none of these
};

/// Reads the text of the record at a name of process pid: every name it
/// gives must be an output or a temporary name of that process.
parsed parse_record(std::string_view text, std::string_view pid, record& r);

/// The longest text a record can have: 49 lines fit many times.
inline constexpr std::size_t record_max = 64 * 1024;
