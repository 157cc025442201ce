// What a run says of each name, and counts: its lines on the two streams,
// as the settings ask, from what its record found and did.
#pragma once

#include "common/report.h"
#include "sorter/name.h"
#include "sorter/run.h"

/// Prints every line of the name whose record is r, and counts it into
/// run->counts (and its move into the summary's records, where asked).
void report_outcome(run_state* run, const name_record* r);

/// Says how the put back of the file name (of save when saved) went, as
/// platform_put_back returned put_back: > 0, replaced while it was
/// sorted, and kept under kept name put_back; < 0, kept at its private
/// path, for the reason error; 0, back, and nothing said. Returns -1 when
/// it could not be put back, else 0.
int report_put_back(report_out* out, int saved, const char* name, int put_back, int error);

/// Says that the saved demo name, set aside and back in its place, had
/// been replaced meanwhile by a slower file, which is kept under kept name
/// n.
void report_kept_slower(report_out* out, const char* name, int n);
