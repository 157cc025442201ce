#include "sorter/saved_links.h"

#include <cstdio>
#include <cstdlib>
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

// A copy of before and name, one after the other, or null without memory.
static char* joined(const char* before, const char* name)
{
    size_t size = strlen(before) + strlen(name) + 1;
    char* text = static_cast<char*>(malloc(size));
    if (text)
        snprintf(text, size, "%s%s", before, name);
    return text;
}

// The slot of key among the links' own keys: its own, or the free one.
static int key_slot(const saved_links* links, uint64_t key)
{
    for (uint64_t i = key % LINK_SLOTS;; i = (i + 1) % LINK_SLOTS) {
        if (links->link_keys[i] == 0 || links->link_keys[i] == key)
            return (int)i;
    }
}

static void note(saved_links* links, const char* name, uint64_t key, const platform_file_id* id,
                 int in_demos)
{
    if (links->noted < links->limit && key != 0)
        links->link_keys[key_slot(links, key)] = key;
    auto& s = links->slots[slot_of(links, id)];
    if (!s.used) {
        char* by = joined(in_demos ? "" : "save\\", name);
        if (links->noted >= links->limit || !by) {
            free(by);
            links->too_many = 1;
            return;
        }
        s.used = 1;
        s.device = id->device;
        s.inode = id->inode;
        s.by = by;
        links->noted++;
    }
    // The lines name a saved demo's link before one among the demos,
    // whichever was listed first.
    if (!in_demos && s.from_save == 0 && s.from_demos > 0) {
        char* by = joined("save\\", name);
        if (by) {
            free(s.by);
            s.by = by;
        }
    }
    if (in_demos)
        s.from_demos++;
    else
        s.from_save++;
}

void saved_links_note_saved(saved_links* links, const char* name, uint64_t key,
                            const platform_file_id* id)
{
    note(links, name, key, id, 0);
}

void saved_links_note_demo(saved_links* links, const char* name, uint64_t key,
                           const platform_file_id* id)
{
    note(links, name, key, id, 1);
}

int saved_links_is_link(const saved_links* links, uint64_t key)
{
    return links->noted > 0 && key != 0 && links->link_keys[key_slot(links, key)] == key;
}

void saved_links_cannot_tell(saved_links* links)
{
    links->too_many = 1;
}

void saved_links_unread(saved_links* links, int which)
{
    links->unread |= which;
}

// What the links the run could not know say of any file.
static int untold(const saved_links* links)
{
    if (links->unread & LINKS_UNREAD_SAVE)
        return SAVED_LINKS_UNREAD_SAVE;
    if (links->unread & LINKS_UNREAD_DEMOS)
        return SAVED_LINKS_UNREAD_DEMOS;
    return links->too_many ? SAVED_LINKS_TOO_MANY : SAVED_LINKS_NONE;
}

int saved_links_find(const saved_links* links, const platform_file_id* id)
{
    if (links->noted == 0)
        return untold(links);
    const auto& s = links->slots[slot_of(links, id)];
    if (s.used && s.from_save)
        return SAVED_LINKS_LEAD_HERE;
    // A link among the demos counts itself: only another makes it stay.
    if (s.used && s.from_demos > (id->linked ? 1 : 0))
        return SAVED_LINKS_DEMO_LINK;
    return untold(links);
}

int saved_links_find_saved(const saved_links* links, const platform_file_id* id, const char** by)
{
    *by = nullptr;
    if (id->linked)
        return SAVED_LINKS_NONE;
    if (links->noted == 0)
        return untold(links);
    const auto& s = links->slots[slot_of(links, id)];
    if (s.used) {
        *by = s.by;
        return s.from_save ? SAVED_LINKS_LEAD_HERE : SAVED_LINKS_DEMO_LINK;
    }
    return untold(links);
}

void saved_links_clear(saved_links* links, int limit)
{
    links->limit = limit < LINK_LIMIT ? limit : LINK_LIMIT;
    if (links->noted > 0) {
        for (auto& s : links->slots)
            free(s.by);
        memset(links->slots, 0, sizeof links->slots);
        memset(links->link_keys, 0, sizeof links->link_keys);
    }
    links->noted = 0;
    links->too_many = 0;
    links->unread = 0;
}
