// Whether a reading taken earlier may stand for the file at its path now,
// in the way git trusts an index entry only when it is not "racily clean":
// a pure check of what the reading rests on against what a stat shows now.
#pragma once

#include "platform/platform.h"

/// A file changed less than this long before the read began may have
/// changed again within the same tick of its time stamps, unseen. Two
/// seconds cover the coarsest tick a demo's file system keeps: FAT's and
/// exFAT's write time, and the whole seconds of many network shares.
#define READING_RACY_NS 2000000000LL

/// What a reading rests on, taken as it was read: a look at the file now
/// that shows it as it was opened, and changed long enough before the
/// read began, shows that the reading stands for it.
struct reading_proof {
    int finished;             // measured to its end
    platform_file_id before;  // as the file was opened
    long long read_ns;        // when the read began, by the clock that stamps files
};

/// The rule a reading fails, in the order they are checked.
enum proof_result {
    PROOF_HOLDS,
    PROOF_UNFINISHED,  // not measured to its end
    PROOF_CHANGED,     // another file, size or time stamp now
    PROOF_RACY,        // last changed too close to the read to tell
};

/// Whether the reading that proof describes stands for the file whose
/// identity is now. Returns PROOF_HOLDS, or the first rule it fails.
int reading_proof_check(const reading_proof* proof, const platform_file_id* now);

/// Whether the reading that proof describes stands for the file at path
/// now, by a look at it.
bool reading_stands(const platform_operations* host, const char* path, const reading_proof* proof);
