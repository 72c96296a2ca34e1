// The record of a replace: written and synced in result before the final
// pass of a step replaces anything, naming each new file and the earlier
// file at its final name by their identities, so that the next run can
// finish a pass that did not end (kill -9, a power cut, a file system gone
// read-only), proving what each name holds before it moves anything.
//
// Its first line says how files are identified: "pcdconv pass 1 inode"
// (by inode number and size, never the device number, which a remount can
// change) or "pcdconv pass 1 name" (Windows: by the names alone). Then a
// line for each file, "FINAL TEMP ASIDE INO SIZE SUM OLD_INO OLD_SIZE
// OLD_FLAGS" separated by TABs: the names without their directory, the new
// file's inode number, size and SHA-256 digest (64 hexadecimal digits), and the
// earlier file's inode number and size ("-" "-" where the final name had
// none) and "r" where it was read-only, else "-". Then "end".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "text/file_sum.h"

/// The text of a record, made before the pass.
class record_text {
public:
    /// Room for the lines of n files made at once: as many allocations
    /// whatever the numbers in the names.
    explicit record_text(std::size_t n) { text_.reserve(64 + n * line_max); }

    /// Adds the line of one new file, at temp (its inode number ino, its
    /// bytes summed in sum), to replace what stands at final (old: kind
    /// none where nothing does), the earlier file stepping aside to aside
    /// where names cannot be swapped.
    void add(std::string_view final, std::string_view temp, std::string_view aside, unsigned long long ino,
             const file_sum& sum, const os::file_id& old);

    /// Ends the record and writes it as a new hidden file in d, private to
    /// the runner, synced to the disk; its name in name. false with errno
    /// set, and nothing left.
    bool write(const os::dir_ref& d, std::string& name);

    /// The longest line: three names, eight numbers of at most 20 digits, the digest, their separators.
    static constexpr std::size_t line_max = 3 * 32 + 8 * 20 + file_sum::hex_digits + 9;

private:
    std::string text_;
};

/// Finishes the replaces that earlier runs began and did not end, from
/// their records in d, before the run reads or writes anything else: where
/// every new file a record names is whole, each is put in place; where one
/// is not, every earlier file is put back (said on standard error). A
/// record is trusted only when the runner alone could have written it;
/// anything else at a record's name is said once and left as it is. Safe to
/// repeat when it is itself cut short. locked: this run holds d's lock;
/// without it a record found is not touched. false, said on standard error,
/// when a record cannot be finished: nothing else may change then.
bool finish_earlier_replace(const os::dir_ref& d, bool locked, int lock_err);

/// After a pass that has ended on a file system that cannot keep the order
/// of its names: removes the records cut short that an earlier recovery
/// kept, and their temporary files, where every file they name is one of
/// the published final names. A whole new edition on disk makes them extra.
void remove_kept_records(const os::dir_ref& d, const std::vector<std::string>& published);

