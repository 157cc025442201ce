// Paths as both hosts join and key them, over the host's count of units.
#include <cstring>

#include "platform/platform.h"

// Joins, splits and hashes paths and compares file identities, keeping no state: results go to the
// caller's buffers or come back by value. Both key functions feed a path's bytes one by one from
// the hash's start through its step, unless the host folds case and makes the key itself.
int platform_join_path(const platform_operations* host, char* out, size_t size, const char* dir,
                       const char* name)
{
    size_t dir_len = strlen(dir);
    size_t name_len = strlen(name);
    if (size == 0)
        return -1;
    // The >= leaves a byte for the terminator: "ab" and "c" make 4 bytes and need a size of 5.
    if (dir_len + 1 + name_len >= size ||
        host->path_units(host, dir) + 1 + host->path_units(host, name) >= PLATFORM_PATH_UNITS) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, dir, dir_len);
    out[dir_len] = PLATFORM_SEPARATOR;
    memcpy(out + dir_len + 1, name, name_len + 1);
    return 0;
}

uint64_t platform_hash_start()
{
    return 14695981039346656037ULL;  // FNV-1a
}

uint64_t platform_hash_step(uint64_t hash, unsigned unit)
{
    return (hash ^ unit) * 1099511628211ULL;
}

uint64_t platform_ascii_key(const char* path)
{
    uint64_t hash = platform_hash_start();
    for (const char* c = path; *c; c++) {
        // Unsigned first, or a UTF-8 byte above 127 could be sign-extended when widened for the
        // hash.
        unsigned char byte = (unsigned char)*c;
        hash = platform_hash_step(hash, byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
    }
    // A hash of 0 becomes 1, which keeps the key nonzero.
    return hash ? hash : 1;
}

uint64_t platform_names_key(const platform_operations* host, const char* path)
{
    if (PLATFORM_NAMES_FOLD_CASE)
        return host->path_key(host, path);
    uint64_t hash = platform_hash_start();
    for (const char* c = path; *c; c++)
        hash = platform_hash_step(hash, (unsigned char)*c);
    return hash ? hash : 1;
}

int platform_directory_of(char* out, size_t size, const char* path)
{
    const char* last = strrchr(path, PLATFORM_SEPARATOR);
    if (!last) {
        path = ".";
        // One past the dot, so that the length below comes to 1.
        last = path + 1;
    } else if (last == path) {
        // Keeps the separator: "/a" gives "/", not an empty string.
        last++;  // the root itself
    }
    size_t len = (size_t)(last - path);
    // Unlike the join, this leaves out untouched on failure.
    if (len >= size)
        return -1;
    memcpy(out, path, len);
    out[len] = '\0';
    return 0;
}

int platform_same_file(const platform_file_id* a, const platform_file_id* b)
{
    return a->inode_known && b->inode_known && a->device == b->device && a->inode == b->inode;
}
