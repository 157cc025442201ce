/*
 * Finds a save directory written in another case and answers which file in it a save name stands
 * for. The names go into an open-addressed hash table keyed without regard to case, which
 * save_names_read rebuilds from one listing and save_names_find then probes. The table owns its
 * copies of the names, so a name found is valid only until the next read or clear.
 */
#include "sorter/save_names.h"

#include <cstdlib>
#include <cstring>

int save_names_other_case(const platform_operations* host, const char* dir, char* out, size_t size)
{
    // Each of the fifteen other ways to write it, looked at: fewer calls
    // than a listing of a large directory, and only where save is not
    // there.
    char found[PLATFORM_PATH_SIZE];
    int count = 0;
    // Bit k raises letter k: 1 gives "Save", 15 gives "SAVE"; 0, plain "save", is left out.
    for (int letters = 1; letters < 16; letters++) {
        char name[5] = "save";
        for (int k = 0; k < 4; k++) {
            if (letters & (1 << k))
                name[k] = (char)(name[k] - 'a' + 'A');
        }
        char path[PLATFORM_PATH_SIZE];
        if (platform_join_path(host, path, sizeof path, dir, name) == 0 &&
            host->probe(host, path) == PLATFORM_ENTRY_DIRECTORY && count++ == 0)
            memcpy(found, path, strlen(path) + 1);
    }
    // With "SAVE" and "Save" both there, count is 2 and neither is chosen; found is set only once
    // count is above 0.
    if (count != 1 || strlen(found) >= size)
        return -1;
    memcpy(out, found, strlen(found) + 1);
    return 0;
}

static save_names::entry* slot_of(save_names::entry* table, size_t size, uint64_t key)
{
    size_t i = (size_t)key & (size - 1);
    // Ends only because keep leaves at least half the slots free.
    while (table[i].key != 0 && table[i].key != key)
        i = (i + 1) & (size - 1);
    return &table[i];
}

// Keeps name under its key. Returns 0, or -1 without memory.
static int keep(save_names* names, const char* name)
{
    // At 256 slots, the 129th name doubles the table to 512.
    if ((names->used + 1) * 2 > names->size) {
        size_t size = names->size ? names->size * 2 : 256;
        auto* bigger = static_cast<save_names::entry*>(calloc(size, sizeof(save_names::entry)));
        if (!bigger)
            return -1;
        for (size_t i = 0; i < names->size; i++) {
            if (names->table[i].key != 0)
                *slot_of(bigger, size, names->table[i].key) = names->table[i];
        }
        free(names->table);
        names->table = bigger;
        names->size = size;
    }
    uint64_t key = platform_ascii_key(name);
    save_names::entry* e = slot_of(names->table, names->size, key);
    if (e->key == 0) {
        size_t len = strlen(name) + 1;
        e->name = static_cast<char*>(malloc(len));
        if (!e->name)
            return -1;
        memcpy(e->name, name, len);
        // Set only once the name is copied, so a failed malloc leaves the slot free.
        e->key = key;
        names->used++;
    }
    e->count++;
    return 0;
}

int save_names_read(const platform_operations* host, save_names* names, const char* save_dir)
{
    save_names_clear(names);
    platform_search list;
    int failed = 0;
    int result = host->list_start(host, &list, save_dir);
    for (; result == 0 && !failed; result = host->list_next(host, &list)) {
        if (list.exact && list.type != PLATFORM_ENTRY_DIRECTORY)
            failed = keep(names, list.name) != 0;
    }
    host->search_end(host, &list);
    // A partial listing is dropped whole: a name counted once might have an unseen twin.
    if (failed || (result != 0 && result != PLATFORM_SEARCH_END)) {
        save_names_clear(names);
        return -1;
    }
    return 0;
}

const char* save_names_find(const save_names* names, const char* save_name)
{
    // Without a table, slot_of would read through null.
    if (names->size == 0)
        return nullptr;
    const save_names::entry* e = slot_of(names->table, names->size, platform_ascii_key(save_name));
    if (e->key == 0 || e->count != 1 || strcmp(e->name, save_name) == 0)
        return nullptr;
    return e->name;
}

void save_names_clear(save_names* names)
{
    for (size_t i = 0; i < names->size; i++)
        free(names->table[i].name);
    free(names->table);
    names->table = nullptr;
    names->size = names->used = 0;
}
