// The floor's digest of each output it writes: the program's own
// (text/file_sum.h), for the floor, which is C.
#include <cstddef>
#include <cstring>

#include "text/file_sum.h"

extern "C" {

void* floor_sum_new(void) { return new file_sum; }

void floor_sum_add(void* sum, const char* p, std::size_t n) { static_cast<file_sum*>(sum)->add(p, n); }

// The digest into hex: file_sum::hex_digits digits and a NUL.
void floor_sum_hex(const void* sum, char* hex) {
    const std::string s = static_cast<const file_sum*>(sum)->hex();
    std::memcpy(hex, s.c_str(), s.size() + 1);
}
}
