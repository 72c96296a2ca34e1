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

}  // namespace os
