// The handling of one demo found by the scan: its save name, the comparison
// with the saved demo, the report lines, and the move or deletion. It comes
// in three steps, so that the writes of many names can be carried out side
// by side, each level's in its order, and their lines printed in the
// scan's: the plan, on the readings the scan has; the write, on readings
// taken for it; the lines.
#pragma once

#include "demo/demo_reader.h"

/// What the handling of one name found and did: all that its lines need.
struct demo_outcome {
    const char* name;            // the bare name, as the search gave it
    int left_alone;              // 1: its path is too long; 2: the host could only approximate it
    demo_reading reading;        // the candidate's; once taken, the taken file's
    demo_reading saved_reading;  // the saved demo's
    int saved_borrowed;          // the saved reading was a helper's
    int saved_pending;           // the saved demo is read with the write, not yet
    int plan;                    // what it does, as it was carried out
    int error;                   // why the write failed (an errno), or 0
    int link_would_break;        // the move was refused: a relative link would break
    int moved;                   // a move into the saved path was tried, or found it changed
    int put_back;                // 0 back or never taken, n kept as kept name n, -1 left taken
    int put_back_error;          // why it was left taken (an errno)
    int saved_put_back;          // the saved demo, set aside and back: as put_back
    int saved_put_back_error;    // why it was left aside (an errno)
};

/// Reads the demo name (a bare name in run_settings.demo_dir; exact unless
/// the host could only approximate it) and its saved demo through the
/// read-ahead, and plans what to do, into *o; or leaves the saved demo to
/// be read with the write, where the read-ahead has no reading of it and
/// writes wait (a share). Returns whether it writes or may write.
int sort_plan(const char* name, int exact, demo_outcome* o);

/// Carries out the plan of o, on readings taken for it now: the saved demo
/// read again when its reading was a helper's or saved_changed (a name
/// before this one, of the same save name, moved a demo there); buffer of
/// DEMO_BLOCK_SIZE bytes serves the reads. Prints nothing, writes only the
/// files of its own name: the writes of names of different save names may
/// run at once, on other threads.
void sort_write(demo_outcome* o, int saved_changed, unsigned char* buffer);

/// Prints every line of the name whose handling found and did o. Returns
/// 0, or -1 when a move or delete failed.
int sort_report(const demo_outcome* o);

/// Measures the demo name and the demo saved under its save name, reports
/// them, and moves the candidate into the save directory, deletes it, or
/// leaves it as run_settings say; or, where the read-ahead has done so for
/// the name, reports what it did. Returns 0, or -1 when a move or delete
/// failed (said on standard error).
int sort_one_demo(const char* name, int exact);

/// Prints a corrected count as "time = M:SS.HH" and ends the line.
void print_demo_time(int count);
