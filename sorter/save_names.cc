#include "sorter/save_names.h"

#include <cstdlib>
#include <cstring>

// Whether name is "save" in some case.
static int is_save(const char* name)
{
    for (size_t k = 0; k < 4; k++) {
        char c = name[k];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != "save"[k])
            return 0;
    }
    return name[4] == '\0';
}

int save_names_other_case(const char* dir, char* out, size_t size)
{
    platform_search list;
    char found[PLATFORM_NAME_SIZE];
    int count = 0;
    int result = platform.list_start(&list, dir);
    for (; result == 0; result = platform.list_next(&list)) {
        if (!list.exact || !is_save(list.name) ||
            (list.type != PLATFORM_ENTRY_DIRECTORY && list.type != PLATFORM_ENTRY_UNKNOWN))
            continue;
        // A directory of its own, as a copy from Windows makes it.
        char path[PLATFORM_PATH_SIZE];
        if (list.type == PLATFORM_ENTRY_UNKNOWN &&
            (platform_join_path(path, sizeof path, dir, list.name) != 0 ||
             platform.probe(path) != PLATFORM_ENTRY_DIRECTORY))
            continue;
        if (count++ == 0)
            memcpy(found, list.name, strlen(list.name) + 1);
    }
    platform.search_end(&list);
    if (result != PLATFORM_SEARCH_END || count != 1)
        return -1;
    return platform_join_path(out, size, dir, found);
}

static save_names::entry* slot_of(save_names::entry* table, size_t size, uint64_t key)
{
    size_t i = (size_t)key & (size - 1);
    while (table[i].key != 0 && table[i].key != key)
        i = (i + 1) & (size - 1);
    return &table[i];
}

// Keeps name under its key. Returns 0, or -1 without memory.
static int keep(save_names* names, const char* name)
{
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
        e->key = key;
        names->used++;
    }
    e->count++;
    return 0;
}

int save_names_read(save_names* names, const char* save_dir)
{
    save_names_clear(names);
    platform_search list;
    int failed = 0;
    int result = platform.list_start(&list, save_dir);
    for (; result == 0 && !failed; result = platform.list_next(&list)) {
        if (list.exact && list.type != PLATFORM_ENTRY_DIRECTORY)
            failed = keep(names, list.name) != 0;
    }
    platform.search_end(&list);
    if (failed || (result != 0 && result != PLATFORM_SEARCH_END)) {
        save_names_clear(names);
        return -1;
    }
    return 0;
}

const char* save_names_find(const save_names* names, const char* save_name)
{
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
