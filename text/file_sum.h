// A checksum of a file's bytes, taken as they are written, so that a later
// run can tell a file whole from one of the same size whose data never
// reached the disk. Not a defence against anyone who means harm: only the
// owner's own records are trusted.
#pragma once

#include <cstdio>
#include <string>

#include "file_sum64.h"

class file_sum : public file_sum64 {
public:
    /// How many hexadecimal digits hex() gives.
    static constexpr std::size_t hex_digits = 16;

    /// The checksum of the bytes added so far, in lowercase hexadecimal digits.
    std::string hex() const {
        char text[hex_digits + 1];
        std::snprintf(text, sizeof text, "%016llx", (unsigned long long)value());
        return text;
    }
};
