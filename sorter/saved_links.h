// The files that links lead to, all known before the run's first write:
// the links among the saved demos (save/b.CV -> ../a$1.cv) and among the
// demos themselves (l$1.cv -> /abs/e$1.cv). Moving or deleting such a file
// as a candidate would leave the link leading nowhere, and a level that
// kept it without a demo.
#pragma once

#include "platform/platform.h"

/// Links are rare: the table costs memory only once one is noted. Three
/// quarters full, or at the limit a run sets, it holds no more and answers
/// that it cannot tell.
#define LINK_SLOTS 16384
#define LINK_LIMIT (LINK_SLOTS / 4 * 3)

struct saved_links {
    struct {
        unsigned long long device, inode;
        int used;
        int saved;       // a saved demo leads to it
        int demo_links;  // links among the demos that lead to it
    } slots[LINK_SLOTS];
    int noted;
    int limit;  // LINK_LIMIT, or fewer
    int too_many;
};

/// Notes in the table links the file that a saved demo's link leads to,
/// or one in the demo directory (platform_list_links' note).
void saved_links_note_saved(void* links, const platform_file_id* id);
void saved_links_note_demo(void* links, const platform_file_id* id);

/// Tells that the links could not all be known: every file may be one.
void saved_links_cannot_tell(saved_links* links);

/// What leads to a candidate.
#define SAVED_LINKS_NONE 0
#define SAVED_LINKS_LEAD_HERE 1  // a saved demo's link
#define SAVED_LINKS_TOO_MANY 2   // more links than the table holds, or unknown: cannot tell
#define SAVED_LINKS_DEMO_LINK 3  // a link among the demos

/// Which of the above holds for the candidate read as id: a file that is
/// no link is led to by any link noted; a link itself (whose identity is
/// what it leads to) by a saved demo's, or by another among the demos.
int saved_links_find(const saved_links* links, const platform_file_id* id);

/// Forgets every link noted, and holds at most limit (LINK_LIMIT or
/// fewer) from now on; a scan starts with none.
void saved_links_clear(saved_links* links, int limit);
