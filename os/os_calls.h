// What os.cpp and os_process.cpp share in making the system's calls; nothing
// above os/ includes it.
#pragma once

#include <cerrno>
#include <type_traits>

#include "os.h"

namespace os {

/// Makes call(), a system call that fails with a negative value or a null
/// pointer and errno set, and makes it again while it fails with EINTR and
/// no interrupt has come: every wait for the system is cut short by an
/// interrupt, and none is started again after one. What the last call returned.
template <class Call>
auto retry(Call call) {
    for (;;) {
        const auto got = call();
        bool failed;
        if constexpr (std::is_pointer_v<decltype(got)>) failed = got == nullptr;
        else failed = got < 0;
        if (!failed || errno != EINTR || interrupted()) return got;
    }
}

#ifndef _WIN32
/// Opens the regular file at name in d (flags as open() takes them, mode
/// where O_CREAT may make it), never through a link, and so that a FIFO or a
/// device neither blocks the open nor stays open; says what it opened in
/// id. A descriptor, or -1 with errno set (not_regular for what is no
/// regular file).
int open_regular_at(const dir_ref& d, const char* name, int flags, file_id& id, int mode = 0);
#endif

}  // namespace os
