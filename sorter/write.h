// The write of one name whose plan moves or deletes it, on the very files
// whose readings decided it: the candidate taken away into the private
// directory and read there; the saved demo it would replace swapped out
// or set aside and read there too; the plan made again on what came out
// where either differs; then the move or delete finished, or both files
// put back under their names.
#pragma once

#include "sorter/sort_file.h"

/// Carries out the plan of o for its candidate at candidate, whose saved
/// demo is at saved, reading into buffer (DEMO_BLOCK_SIZE bytes); prints
/// nothing. Any thread may call it, for names of different save names.
void write_name(const char* candidate, const char* saved, demo_outcome* o, unsigned char* buffer);
