#include "sorter/saved_links.h"

#include <cstring>

// The slot of id: its own, or the free one where it would go.
static int slot_of(const saved_links* links, const platform_file_id* id)
{
    unsigned long long hash = (id->device * 0x9E3779B97F4A7C15ULL) ^ id->inode;
    for (unsigned long long i = hash % LINK_SLOTS;; i = (i + 1) % LINK_SLOTS) {
        const auto& s = links->slots[i];
        if (!s.used || (s.device == id->device && s.inode == id->inode))
            return (int)i;
    }
}

static void note(saved_links* links, const platform_file_id* id, int in_demos)
{
    auto& s = links->slots[slot_of(links, id)];
    if (!s.used) {
        if (links->noted >= links->limit) {
            links->too_many = 1;
            return;
        }
        s.used = 1;
        s.device = id->device;
        s.inode = id->inode;
        links->noted++;
    }
    if (in_demos)
        s.demo_links++;
    else
        s.saved = 1;
}

void saved_links_note_saved(void* links, const platform_file_id* id)
{
    note(static_cast<saved_links*>(links), id, 0);
}

void saved_links_note_demo(void* links, const platform_file_id* id)
{
    note(static_cast<saved_links*>(links), id, 1);
}

void saved_links_cannot_tell(saved_links* links)
{
    links->too_many = 1;
}

int saved_links_find(const saved_links* links, const platform_file_id* id)
{
    if (links->noted == 0 && !links->too_many)
        return SAVED_LINKS_NONE;
    const auto& s = links->slots[slot_of(links, id)];
    if (s.used && s.saved)
        return SAVED_LINKS_LEAD_HERE;
    // A link among the demos counts itself: only another makes it stay.
    if (s.used && s.demo_links > (id->linked ? 1 : 0))
        return SAVED_LINKS_DEMO_LINK;
    return links->too_many ? SAVED_LINKS_TOO_MANY : SAVED_LINKS_NONE;
}

void saved_links_clear(saved_links* links, int limit)
{
    links->limit = limit < LINK_LIMIT ? limit : LINK_LIMIT;
    if (links->noted > 0)
        memset(links->slots, 0, sizeof links->slots);
    links->noted = 0;
    links->too_many = 0;
}
