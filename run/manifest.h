// SHA256SUMS, the proof of a whole run for those who load result: the
// SHA-256 of each output as the run leaves it, one line each in the format
// that sha256sum -c reads, published with the index in step 3's pass, so
// that it stands only beside the set of files one successful run left.
#pragma once

#include <string>
#include <string_view>

#include "text/file_sum.h"

/// Notes the digest of the output name as this run left it: put in place by
/// one of its passes (written), or read back by step 3. Other names are
/// passed over.
void note_digest(std::string_view name, const file_sum& sum, bool written = true);

/// True when one of this run's passes put the output name in place.
bool written_by_run(std::string_view name);

/// The text of SHA256SUMS: a line "DIGEST  NAME" with an LF for each of the
/// outputs other than index_name, sorted by name, and for index_name with
/// the digest index; every other output's digest must have been noted.
std::string manifest_text(const file_sum& index);
