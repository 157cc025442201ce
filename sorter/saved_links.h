// The files that links lead to, all known before the run's first write:
// the links among the saved demos (save/b.CV -> ../a$1.cv) and among the
// demos themselves (l$1.cv -> /abs/e$1.cv). Moving or deleting such a file
// as a candidate, or replacing it as a saved demo, would leave the link
// leading nowhere or to another demo, and a level that kept it without
// its demo.
#pragma once

#include <cstdint>

#include "platform/platform.h"

/// Links are rare: the table costs memory only once one is noted. Three
/// quarters full, or at the limit a run sets, it holds no more and answers
/// that it cannot tell.
#define LINK_SLOTS 16384
#define LINK_LIMIT (LINK_SLOTS / 4 * 3)

/// The listings whose links could not all be read.
#define LINKS_UNREAD_SAVE 1
#define LINKS_UNREAD_DEMOS 2

struct saved_links {
    struct {
        unsigned long long device, inode;
        int used;
        int from_save;   // links among the saved demos that lead to it
        int from_demos;  // links among the demos that lead to it
        char* by;        // the first link's name, as the lines show it ("save\l.CV", "l$1.cv")
    } slots[LINK_SLOTS];
    // The path keys of the links themselves: where the host opens a link
    // as the file it leads to (Wine), only its listing told it.
    uint64_t link_keys[LINK_SLOTS];
    int noted;
    int limit;  // LINK_LIMIT, or fewer
    int too_many;
    int unread;  // LINKS_UNREAD_ bits
};

/// Notes in the table links the file that a saved demo's link named name,
/// whose path key is key, leads to, or one in the demo directory.
void saved_links_note_saved(saved_links* links, const char* name, uint64_t key,
                            const platform_file_id* id);
void saved_links_note_demo(saved_links* links, const char* name, uint64_t key,
                           const platform_file_id* id);

/// Whether the file whose path key is key is one of the links noted.
int saved_links_is_link(const saved_links* links, uint64_t key);

/// Tells that the links could not all be kept: every file may be one.
void saved_links_cannot_tell(saved_links* links);

/// Tells that the links of save (LINKS_UNREAD_SAVE) or of the demo
/// directory (LINKS_UNREAD_DEMOS) could not be read: every file may be one.
void saved_links_unread(saved_links* links, int which);

/// What leads to a candidate, or to a saved demo.
#define SAVED_LINKS_NONE 0
#define SAVED_LINKS_LEAD_HERE 1     // a saved demo's link
#define SAVED_LINKS_TOO_MANY 2      // more links than the table holds: cannot tell
#define SAVED_LINKS_DEMO_LINK 3     // a link among the demos
#define SAVED_LINKS_UNREAD_SAVE 4   // the links of save could not be read: cannot tell
#define SAVED_LINKS_UNREAD_DEMOS 5  // those of the demo directory

/// Which of the above holds for the candidate read as id: a file that is
/// no link is led to by any link noted; a link itself (whose identity is
/// what it leads to) by a saved demo's, or by another among the demos.
int saved_links_find(const saved_links* links, const platform_file_id* id);

/// Which of the above holds for the saved demo read as id, which a move
/// would replace, and in *by the name of a link that leads to it: a saved
/// demo that is itself a link is replaced as a link, and nothing it leads
/// to goes.
int saved_links_find_saved(const saved_links* links, const platform_file_id* id, const char** by);

/// Forgets every link noted, and holds at most limit (LINK_LIMIT or
/// fewer) from now on; a scan starts with none.
void saved_links_clear(saved_links* links, int limit);
