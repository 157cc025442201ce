// Paths as both hosts join and key them, over the host's count of units.
#include <cstring>

#include "platform/platform.h"

int platform_join_path(char* out, size_t size, const char* dir, const char* name)
{
    size_t dir_len = strlen(dir);
    size_t name_len = strlen(name);
    if (size == 0)
        return -1;
    if (dir_len + 1 + name_len >= size ||
        platform.path_units(dir) + 1 + platform.path_units(name) >= PLATFORM_PATH_UNITS) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, dir, dir_len);
    out[dir_len] = PLATFORM_SEPARATOR;
    memcpy(out + dir_len + 1, name, name_len + 1);
    return 0;
}

uint64_t platform_ascii_key(const char* path)
{
    // FNV-1a.
    uint64_t hash = 14695981039346656037ULL;
    for (const char* c = path; *c; c++) {
        unsigned char byte = (unsigned char)*c;
        hash = (hash ^ (byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte)) * 1099511628211ULL;
    }
    return hash ? hash : 1;
}

uint64_t platform_names_key(const char* path)
{
    if (PLATFORM_NAMES_FOLD_CASE)
        return platform.path_key(path);
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char* c = path; *c; c++)
        hash = (hash ^ (unsigned char)*c) * 1099511628211ULL;
    return hash ? hash : 1;
}

int platform_directory_of(char* out, size_t size, const char* path)
{
    const char* last = strrchr(path, PLATFORM_SEPARATOR);
    if (!last) {
        path = ".";
        last = path + 1;
    } else if (last == path) {
        last++;  // the root itself
    }
    size_t len = (size_t)(last - path);
    if (len >= size)
        return -1;
    memcpy(out, path, len);
    out[len] = '\0';
    return 0;
}
