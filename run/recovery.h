// The next run's side of a pass that did not end: before the run reads or
// writes anything else, it finishes each replace that a trusted record of
// the runner's proves it can finish, by the rules' table in recovery.cpp,
// and moves nothing it is in doubt about; once one of its own steps has
// written a whole new edition, the runner's records of that step are extra.
#pragma once

#include <functional>
#include <string_view>

#include "os/os.h"

/// Finishes the replaces that earlier runs began and did not end, from
/// their records in d: a record is finished only when it is the runner's,
/// trusted (a regular file with one link that no one else may write), whole,
/// and what each name it gives holds tells what to do; every other one is
/// said on standard error, and nothing it names is moved. Safe to repeat
/// when it is itself cut short. locked: this run holds d's lock; without
/// it, a record found is not touched. false, said on standard error, when
/// a record cannot be finished for a failure of the system, or d cannot be
/// read: nothing else may change then.
bool finish_earlier_replace(const os::dir_ref& d, bool locked, int lock_err);

/// After a pass of step's files that has ended, while the run holds the
/// lock and where finish_earlier_replace() found records: removes the
/// runner's records whose every final name is one of
/// step's outputs, trusted or not, and the runner's files they name (every
/// temporary of its process, for a record cut short). The step's outputs
/// are a whole new edition on disk: such records and their files are extra.
void remove_records_of_step(const os::dir_ref& d, int step);

/// True when a replace of a step before step that an earlier run began may
/// still stand unfinished in d: a record of it found when the run started
/// is still there (one in doubt, another user's, one of another version or
/// platform) and names a file that written (this run put in place) does
/// not take, so those steps' files may be of two editions. False at once
/// where the run found no record. True too where d cannot be read.
bool replace_may_stand_before(const os::dir_ref& d, int step, const std::function<bool(std::string_view)>& written);
