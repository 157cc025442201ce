#include "sorter/saved_links.h"

#include <cstring>

// Links are rare: the table costs memory only once one is noted. Three
// quarters full, it holds no more and answers that it cannot tell, which
// keeps a candidate rather than risk it.
#define LINK_SLOTS 16384
#define LINK_LIMIT (LINK_SLOTS / 4 * 3)

struct link_slot {
    unsigned long long device;
    unsigned long long inode;
    int used;
    int saved;       // a saved demo leads to it
    int demo_links;  // links among the demos that lead to it
};

static link_slot slots[LINK_SLOTS];
static int noted;
static int too_many;

// The slot of id: its own, or the free one where it would go.
static link_slot* slot_of(const platform_file_id* id)
{
    unsigned long long hash = (id->device * 0x9E3779B97F4A7C15ULL) ^ id->inode;
    for (unsigned long long i = hash % LINK_SLOTS;; i = (i + 1) % LINK_SLOTS) {
        link_slot* s = &slots[i];
        if (!s->used || (s->device == id->device && s->inode == id->inode))
            return s;
    }
}

// cppcheck-suppress constParameter ; the listing's callback takes a context to write
void saved_links_note(void* in_demos, const platform_file_id* id)
{
    link_slot* s = slot_of(id);
    if (!s->used) {
        if (noted == LINK_LIMIT) {
            too_many = 1;
            return;
        }
        s->used = 1;
        s->device = id->device;
        s->inode = id->inode;
        noted++;
    }
    if (in_demos)
        s->demo_links++;
    else
        s->saved = 1;
}

void saved_links_cannot_tell()
{
    too_many = 1;
}

int saved_links_find(const platform_file_id* id)
{
    if (noted == 0 && !too_many)
        return SAVED_LINKS_NONE;
    const link_slot* s = slot_of(id);
    if (s->used && s->saved)
        return SAVED_LINKS_LEAD_HERE;
    // A link among the demos counts itself: only another makes it stay.
    if (s->used && s->demo_links > (id->linked ? 1 : 0))
        return SAVED_LINKS_DEMO_LINK;
    return too_many ? SAVED_LINKS_TOO_MANY : SAVED_LINKS_NONE;
}

void saved_links_clear()
{
    if (noted > 0)
        memset(slots, 0, sizeof slots);
    noted = 0;
    too_many = 0;
}
