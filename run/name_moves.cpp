#include "name_moves.h"

#include <cerrno>

#include "text/report.h"

bool place_names(const os::dir_ref& d, name_way way, const file_names& n, earlier_at& at) {
    at = earlier_at::none;
    os::set_read_only_at(d, n.final, false);
    if (way == name_way::swap) {
        // Exchanging the names leaves the earlier file under the temporary
        // one, whole until the new one is on disk.
        if (os::swap_at(d, n.temp, n.final)) {
            at = earlier_at::temp;
            return true;
        }
        // No earlier file (or no new one: fails again).
        return errno == ENOENT && os::rename_at(d, n.temp, n.final);
    }
    // Where names cannot be exchanged, the earlier file steps aside first.
    if (!os::rename_at(d, n.final, n.aside)) return errno == ENOENT && os::rename_at(d, n.temp, n.final);
    at = earlier_at::aside;
    if (os::rename_at(d, n.temp, n.final)) return true;
    const os::keep_errno why;
    if (os::rename_at(d, n.aside, n.final)) at = earlier_at::none;  // else the record tells the next run
    return false;
}

bool put_back_names(const os::dir_ref& d, const file_names& n, earlier_at at, bool new_at_final, bool read_only) {
    bool ok;
    switch (at) {
    case earlier_at::temp:
        // Where names are no longer exchanged (the directory moved to
        // another file system since), the new file steps aside first.
        ok = !new_at_final ? os::rename_at(d, n.temp, n.final)
                           : os::swap_at(d, n.temp, n.final) ||
                                 (errno == ENOTSUP && os::rename_at(d, n.final, n.aside) &&
                                  os::rename_at(d, n.temp, n.final));
        break;
    case earlier_at::aside:
        ok = (!new_at_final || os::rename_at(d, n.final, n.temp)) && os::rename_at(d, n.aside, n.final);
        break;
    default: ok = !new_at_final || os::rename_at(d, n.final, n.temp); break;  // it had no earlier version
    }
    if (ok && read_only) os::set_read_only_at(d, n.final, true);
    return ok;
}

void say_order_not_kept(const os::dir_ref& d) {
    static bool said = false;
    if (said) return;
    said = true;
    diag(d.path, 0, "this file system cannot write the directory's names to disk in order: after a power cut the "
                    "next run keeps every copy it cannot prove extra");
}
