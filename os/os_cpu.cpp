// What the processor offers that only the system can tell: on Arm the
// instructions a program may use are the kernel's to say.
#include "os.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace os {

bool cpu_has_arm_sha2() {
#if defined(__aarch64__) && defined(__linux__) && defined(HWCAP_SHA2)
    return (::getauxval(AT_HWCAP) & HWCAP_SHA2) != 0;
#else
    return false;
#endif
}

}  // namespace os
