// The save directory of a collection copied from a host that ignores case
// (Windows): where no "save" is there but one directory named so in
// another case ("SAVE", "Save"), that one is the save directory, and in it
// a saved demo is found by its save name without regard to case, as
// Windows finds it, where exactly one file has that name so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

/// The names of the files of such a save directory, by their names' key
/// (platform_ascii_key): those of one key but differing in case are kept
/// as many, and none of them stands for another.
struct save_names {
    struct entry {
        uint64_t key;  // 0: free
        int count;     // files of this key
        char* name;
    } * table;
    size_t size, used;  // size a power of two, or 0
};

/// Writes to out the path of the directory of dir named "save" in another
/// case, when dir holds no "save" and exactly one such directory. Returns
/// 0, or -1 when there is none (out is then left alone).
int save_names_other_case(const platform_operations* host, const char* dir, char* out, size_t size);

/// Keeps the names of the files of the save directory save_dir in *names.
/// Returns 0, or -1 when it cannot be listed or there is no memory (then
/// no name stands for another).
int save_names_read(const platform_operations* host, save_names* names, const char* save_dir);

/// The name of the one file of the save directory that save_name names
/// without regard to case, when it is not save_name itself; or null.
const char* save_names_find(const save_names* names, const char* save_name);

/// Forgets every name, and frees what they took.
void save_names_clear(save_names* names);
