// The moves of names that put a step's new files in place and take them
// back, the same for the pass and for the next run that finishes it: the
// one place that knows in which order a file's three names change.
#pragma once

#include "os/os.h"
#include "pass_record.h"

/// The three names of one file of a pass, in its directory.
struct file_names {
    const char* temp;   // where the new file is written
    const char* final;  // the output's name
    const char* aside;  // where the earlier file steps aside where names cannot be exchanged
};

/// Where the earlier file is while the new one holds the final name.
enum class earlier_at : unsigned char { none, temp, aside };

/// Puts the new file at n.temp in place of n.final in d, the way way
/// (swap: ENOTSUP where names cannot be exchanged); at says where the
/// earlier file is then. Allocates nothing. false with errno set.
bool place_names(const os::dir_ref& d, name_way way, const file_names& n, earlier_at& at);

/// Undoes place_names(): the earlier file, at at, goes back to the final
/// name, and the new file, where the final name holds it (new_at_final),
/// back to its temporary name, or to the aside name where names exchanged
/// before can no longer be; an earlier file that was read-only is so again.
/// Allocates nothing. false with errno set.
bool put_back_names(const os::dir_ref& d, const file_names& n, earlier_at at, bool new_at_final, bool read_only);

/// Says once in a run that the directory's file system cannot keep the
/// order of its names on disk.
void say_order_not_kept(const os::dir_ref& d);
