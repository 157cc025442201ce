// The write of one name whose plan moves or deletes it, on the very files
// whose readings decided it: the candidate taken away into the private
// directory and read there; the saved demo it would replace swapped out
// or set aside and read there too; the plan made again on what came out
// where either differs; then the move or delete finished, or both files
// put back under their names.
#pragma once

#include "sorter/name.h"
#include "sorter/run.h"

/// Carries out the plan of r, on readings that stand for its files now: its
/// saved demo read again unless the scan read it for this name or a look
/// shows a kept reading of it standing, or where saved_changed (a name
/// before it, of its save name, moved a demo there), and planned on again;
/// then the candidate taken, and so on.
/// Reads into buffer (DEMO_BLOCK_SIZE bytes); prints nothing. Any thread
/// may call it, for names of different save names: of run it changes
/// only what its moves learn.
void write_name(name_record* r, run_state* run, int saved_changed, unsigned char* buffer);
