// Finding an input file in the current directory.
#pragma once

#include <string>

#include "text/text_reader.h"

/// Opens the input `name` from the current directory: the file of exactly
/// that name when there is one, else the one file whose name differs only in
/// letter case (the published archives unpack to upper-case names). On
/// failure says why on standard error. `opened` gets the name actually used.
bool open_input(text_reader& in, const char* name, std::string& opened);
