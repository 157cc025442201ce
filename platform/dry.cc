// The dry run's layer over the operations in use: every read goes through
// to them, every write lands in a table of the layer's own, keyed as the
// host compares names, and the reads after it see the writes as made. So a
// dry run makes the very calls of a run and prints what it would print, and
// writes nothing.
#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/threads.h"

// What the layer knows of a path: gone, a directory it made, or the file
// of another path below (its path below, where it took another's name).
enum { NONE, GONE, MADE_DIR, FILE_OF };

struct overlay_entry {
    uint64_t key;  // 0: free
    int state;
    char* path;   // the path it stands for (the one written to)
    char* below;  // FILE_OF: the path below whose file is there
};

// The layer: the operations below it, and its table.
static struct {
    platform_operations below;
    overlay_entry* table;
    size_t table_size;  // a power of two, or 0
    size_t used;
    // The paths of the entries in the order they were made, which a
    // listing goes through: the table's own order changes as it grows.
    char** order;
    size_t order_room;
} layer;

static overlay_entry* slot_of(overlay_entry* in, size_t size, uint64_t key)
{
    size_t i = (size_t)key & (size - 1);
    while (in[i].key != 0 && in[i].key != key)
        i = (i + 1) & (size - 1);
    return &in[i];
}

// The key of path, as the host compares names: where it ignores case,
// two paths that differ only in case are one entry.
static uint64_t key_of(const char* path)
{
    return PLATFORM_NAMES_FOLD_CASE ? layer.below.path_key(path) : platform_names_key(path);
}

static overlay_entry* find(const char* path)
{
    if (layer.table_size == 0)
        return nullptr;
    overlay_entry* e = slot_of(layer.table, layer.table_size, key_of(path));
    return e->key != 0 ? e : nullptr;
}

static char* copy_of(const char* text)
{
    size_t len = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(len));
    if (copy)
        memcpy(copy, text, len);
    return copy;
}

// The entry of path, made when missing. Returns it, or null without memory.
static overlay_entry* entry(const char* path)
{
    if ((layer.used + 1) * 2 > layer.table_size) {
        size_t size = layer.table_size ? layer.table_size * 2 : 64;
        overlay_entry* bigger = static_cast<overlay_entry*>(calloc(size, sizeof *bigger));
        if (!bigger)
            return nullptr;
        for (size_t i = 0; i < layer.table_size; i++) {
            if (layer.table[i].key != 0)
                *slot_of(bigger, size, layer.table[i].key) = layer.table[i];
        }
        free(layer.table);
        layer.table = bigger;
        layer.table_size = size;
    }
    uint64_t key = key_of(path);
    overlay_entry* e = slot_of(layer.table, layer.table_size, key);
    if (e->key == 0) {
        if (layer.used == layer.order_room) {
            size_t room = layer.order_room ? layer.order_room * 2 : 64;
            char** more = static_cast<char**>(realloc(layer.order, room * sizeof *layer.order));
            if (!more)
                return nullptr;
            layer.order = more;
            layer.order_room = room;
        }
        e->path = copy_of(path);
        if (!e->path)
            return nullptr;
        e->key = key;
        e->state = NONE;
        e->below = nullptr;
        layer.order[layer.used++] = e->path;
    }
    return e;
}

// Sets what path is now. Returns 0, or -1 (ENOMEM).
static int set(const char* path, int state, const char* file_below)
{
    platform_lock();
    int result = 0;
    overlay_entry* e = entry(path);
    char* copy = file_below ? copy_of(file_below) : nullptr;
    if (!e || (file_below && !copy)) {
        free(copy);
        result = -1;
    } else {
        free(e->below);
        e->state = state;
        e->below = copy;
    }
    platform_unlock();
    if (result != 0)
        errno = ENOMEM;
    return result;
}

// Where the file at path is below, written to at (PLATFORM_PATH_SIZE
// bytes): path itself, or another path; null (errno ENOENT) when it is
// gone; *made when it is a directory made here. Helpers ask while the
// scan writes: the table is looked at under the lock.
static const char* where(const char* path, char* at, int* made = nullptr)
{
    platform_lock();
    const overlay_entry* e = find(path);
    int state = e ? e->state : NONE;
    const char* file = state == FILE_OF ? e->below : path;
    size_t len = strlen(file);
    if (len < PLATFORM_PATH_SIZE)
        memcpy(at, file, len + 1);
    platform_unlock();
    if (made)
        *made = state == MADE_DIR;
    if (state == GONE || state == MADE_DIR || len >= PLATFORM_PATH_SIZE) {
        errno = ENOENT;
        return state == MADE_DIR ? at : nullptr;
    }
    return at;
}

// Whether anything is at path, as the layer shows it.
static int there(const char* path)
{
    int made;
    char at[PLATFORM_PATH_SIZE];
    return where(path, at, &made) && (made || layer.below.probe(at) != PLATFORM_NO_ENTRY);
}

// Links the layer moved lead from their new place: a relative one is read
// from the directory of path.
#define LINKS_FOLLOWED 8

// Where the file that opens at path is below, as where tells it, links
// the layer moved followed from where they are in it; *linked when one
// was.
static const char* followed(const char* path, char* at, int* made, int* linked)
{
    char next[2][PLATFORM_PATH_SIZE], target[PLATFORM_PATH_SIZE], dir[PLATFORM_PATH_SIZE];
    *linked = 0;
    for (int i = 0;; i++) {
        if (!where(path, at, made))
            return nullptr;
        if (*made || strcmp(at, path) == 0 || i == LINKS_FOLLOWED ||
            layer.below.probe(at) != PLATFORM_ENTRY_LINK ||
            layer.below.read_link(at, target, sizeof target) <= 0 ||
            target[0] == PLATFORM_SEPARATOR || platform_directory_of(dir, sizeof dir, path) != 0 ||
            platform_join_path(next[i % 2], sizeof next[i % 2], dir, target) != 0)
            return at;
        *linked = 1;
        path = next[i % 2];
    }
}

static int dry_open_demo(const char* path, platform_file_id* id)
{
    int made, linked;
    char at[PLATFORM_PATH_SIZE];
    if (!followed(path, at, &made, &linked))
        return -1;
    if (made) {
        errno = EISDIR;
        return -1;
    }
    int fd = layer.below.open_demo(at, id);
    if (fd >= 0 && id && linked)
        id->linked = 1;
    return fd;
}

static int dry_stat_demo(const char* path, platform_file_id* id)
{
    int made, linked;
    char at[PLATFORM_PATH_SIZE];
    return followed(path, at, &made, &linked) && !made ? layer.below.stat_demo(at, id) : -1;
}

static int dry_probe(const char* path)
{
    int made;
    char at[PLATFORM_PATH_SIZE];
    if (!where(path, at, &made))
        return PLATFORM_NO_ENTRY;
    return made ? PLATFORM_ENTRY_DIRECTORY : layer.below.probe(at);
}

static long dry_read_link(const char* path, char* out, size_t size)
{
    char at[PLATFORM_PATH_SIZE];
    return where(path, at) ? layer.below.read_link(at, out, size) : -1;
}

static int dry_file_open_read(const char* path)
{
    int made, linked;
    char at[PLATFORM_PATH_SIZE];
    return followed(path, at, &made, &linked) && !made ? layer.below.file_open_read(at) : -1;
}

static int dry_make_dir(const char* path)
{
    if (there(path)) {
        errno = EEXIST;
        return -1;
    }
    return set(path, MADE_DIR, nullptr);
}

static int dry_remove_dir(const char* path)
{
    return set(path, GONE, nullptr);
}

static int dry_delete_file(const char* path)
{
    if (!there(path)) {
        errno = ENOENT;
        return -1;
    }
    return set(path, GONE, nullptr);
}

// Puts at to the file at from, which stays there when keep is set.
static int move(const char* from, const char* to, int keep)
{
    int made;
    char at[PLATFORM_PATH_SIZE];
    if (!where(from, at, &made) || made || layer.below.probe(at) == PLATFORM_NO_ENTRY) {
        errno = ENOENT;
        return -1;
    }
    int result = set(to, FILE_OF, at);
    if (result == 0 && !keep)
        result = set(from, GONE, nullptr);
    return result;
}

static int dry_rename(const char* from, const char* to)
{
    return move(from, to, 0);
}

// Whether a file is in the way at path. A dry run prints its moves as if
// they succeeded: a directory there, which would fail the run's, is not.
static int in_the_way(const char* path)
{
    if (!there(path) || dry_probe(path) == PLATFORM_ENTRY_DIRECTORY)
        return 0;
    errno = EEXIST;
    return 1;
}

static int dry_rename_noreplace(const char* from, const char* to)
{
    return in_the_way(to) ? -1 : move(from, to, 0);
}

static int dry_link(const char* from, const char* to)
{
    return in_the_way(to) ? -1 : move(from, to, 1);
}

static int dry_exchange(const char* a, const char* b)
{
    char at_a[PLATFORM_PATH_SIZE], at_b[PLATFORM_PATH_SIZE];
    if (!there(a) || !there(b) || !where(a, at_a) || !where(b, at_b)) {
        errno = ENOENT;
        return -1;
    }
    return set(a, FILE_OF, at_b) == 0 && set(b, FILE_OF, at_a) == 0 ? 0 : -1;
}

// A copy across volumes is never needed: the layer moves any file.
static int dry_temp_create(const char* dir, int like, char* path, size_t size)
{
    (void)dir;
    (void)like;
    if (size > 0)
        path[0] = '\0';  // nothing made
    errno = EROFS;
    return -1;
}

static int dry_sync_dir(const char* dir)
{
    (void)dir;
    return 0;
}

// Locks: the descriptors a run's locks would hold, held open on the demo
// directory (the one that holds save, which may not be there), and no file
// made.
static intptr_t hold_above(const char* dir)
{
    char parent[PLATFORM_PATH_SIZE];
    if (platform_directory_of(parent, sizeof parent, dir) != 0)
        return PLATFORM_NO_LOCK;
    return layer.below.hold_place(parent);
}

static intptr_t dry_lock_open(const char* path, void (*waiting)())
{
    (void)waiting;
    // What is there in its place is refused as the host refuses it.
    int kind = dry_probe(path);
    if (kind == PLATFORM_ENTRY_DIRECTORY || kind == PLATFORM_ENTRY_LINK ||
        kind == PLATFORM_ENTRY_OTHER) {
        errno = kind == PLATFORM_ENTRY_DIRECTORY ? EISDIR
                : kind == PLATFORM_ENTRY_LINK    ? ELOOP
                                                 : EINVAL;
        return PLATFORM_NO_LOCK;
    }
    char dir[PLATFORM_PATH_SIZE];
    return platform_directory_of(dir, sizeof dir, path) == 0 ? hold_above(dir) : PLATFORM_NO_LOCK;
}

static int dry_lock_take(intptr_t lock, void (*waiting)())
{
    (void)lock;
    (void)waiting;
    return 0;
}

static int dry_lock_is_at(intptr_t lock, const char* path)
{
    (void)lock;
    (void)path;
    return 1;
}

static void dry_lock_close(intptr_t lock, const char* path)
{
    (void)path;
    if (lock != PLATFORM_NO_LOCK)
        layer.below.release(lock);
}

static intptr_t dry_old_lock_take(const char* dir, void (*waiting)())
{
    (void)waiting;
    return hold_above(dir);
}

// A search or a listing of a directory: what is below it, less what the
// layer took away, and then what the layer put there, once each
// (search->overlay counts those).
// Whether the layer's entry of path stands in dir, for the search when
// demos_only (as the host's matches "*.cv"): a file the layer put there
// from another path. Under the lock.
static int put_in(const char* path, const char* dir, int demos_only)
{
    size_t len = strlen(dir);
    const overlay_entry* e = find(path);
    if (!e || e->state != FILE_OF || strcmp(e->below, path) == 0 || strncmp(path, dir, len) != 0 ||
        path[len] != PLATFORM_SEPARATOR || strchr(path + len + 1, PLATFORM_SEPARATOR))
        return 0;
    const char* name = path + len + 1;
    size_t name_len = strlen(name);
    return !demos_only || (name_len >= 3 && layer.below.path_key(name + name_len - 3) ==
                                                layer.below.path_key(".cv"));
}

// A listing's kind of what probe found.
static int kind_of(int probed)
{
    switch (probed) {
    case PLATFORM_ENTRY_FILE:
    case PLATFORM_ENTRY_DIRECTORY:
    case PLATFORM_ENTRY_LINK:
    case PLATFORM_ENTRY_OTHER:
        return probed;
    default:
        return PLATFORM_ENTRY_UNKNOWN;
    }
}

// Whether the layer changed what the entry of dir named name is: gone, a
// directory made, or the file of another path.
static int changed_here(const char* dir, const char* name)
{
    char path[PLATFORM_PATH_SIZE];
    if (platform_join_path(path, sizeof path, dir, name) != 0)
        return 0;
    platform_lock();
    const overlay_entry* e = find(path);
    int changed = e && e->state != NONE && !(e->state == FILE_OF && strcmp(e->below, path) == 0);
    platform_unlock();
    return changed;
}

// The next entry of search from result on: below, less what the layer
// changed, then the files the layer put there. Returns 0,
// PLATFORM_SEARCH_END, or -1.
static int next_entry(platform_search* search, int demos_only, int result)
{
    for (; result == 0;
         result = demos_only ? layer.below.search_next(search) : layer.below.list_next(search)) {
        if (!changed_here(search->dir, search->name))
            return 0;
    }
    if (result < 0)
        return result;
    platform_lock();
    for (; search->overlay < (long)layer.used; search->overlay++) {
        const char* path = layer.order[search->overlay];
        if (!put_in(path, search->dir, demos_only))
            continue;
        const char* name = path + strlen(search->dir) + 1;
        size_t len = strlen(name);
        if (len >= sizeof search->name)
            continue;
        memcpy(search->name, name, len + 1);
        search->exact = 1;
        search->file_id_known = 0;
        // What it is below: a link put back is a link.
        search->type = kind_of(layer.below.probe(find(path)->below));
        search->overlay++;
        platform_unlock();
        return 0;
    }
    platform_unlock();
    return PLATFORM_SEARCH_END;
}

static int start(platform_search* search, const char* dir, int demos_only)
{
    int made;
    char at[PLATFORM_PATH_SIZE];
    search->overlay = 0;
    search->handle = nullptr;
    search->dir = dir;
    int result = !where(dir, at, &made) || made ? PLATFORM_SEARCH_END
                 : demos_only                   ? layer.below.search_start(search, at)
                                                : layer.below.list_start(search, at);
    return result < 0 ? result : next_entry(search, demos_only, result);
}

static int dry_search_start(platform_search* search, const char* dir)
{
    return start(search, dir, 1);
}

static int dry_list_start(platform_search* search, const char* dir)
{
    return start(search, dir, 0);
}

static int dry_search_next(platform_search* search)
{
    int result = search->handle ? layer.below.search_next(search) : PLATFORM_SEARCH_END;
    return next_entry(search, 1, result);
}

static int dry_list_next(platform_search* search)
{
    int result = search->handle ? layer.below.list_next(search) : PLATFORM_SEARCH_END;
    return next_entry(search, 0, result);
}

void platform_use_dry()
{
    layer.below = platform;
    platform.open_demo = dry_open_demo;
    platform.stat_demo = dry_stat_demo;
    platform.probe = dry_probe;
    platform.read_link = dry_read_link;
    platform.file_open_read = dry_file_open_read;
    platform.make_dir = dry_make_dir;
    platform.remove_dir = dry_remove_dir;
    platform.delete_file = dry_delete_file;
    platform.rename = dry_rename;
    platform.rename_noreplace = dry_rename_noreplace;
    platform.link = dry_link;
    platform.exchange = dry_exchange;
    platform.temp_create = dry_temp_create;
    platform.sync_dir = dry_sync_dir;
    platform.lock_open = dry_lock_open;
    platform.lock_take = dry_lock_take;
    platform.lock_is_at = dry_lock_is_at;
    platform.lock_close = dry_lock_close;
    platform.old_lock_take = dry_old_lock_take;
    platform.search_start = dry_search_start;
    platform.search_next = dry_search_next;
    platform.list_start = dry_list_start;
    platform.list_next = dry_list_next;
}

void platform_end_dry()
{
    for (size_t i = 0; i < layer.table_size; i++) {
        free(layer.table[i].path);
        free(layer.table[i].below);
    }
    free(layer.table);
    free(layer.order);
    layer.table = nullptr;
    layer.order = nullptr;
    layer.table_size = layer.used = layer.order_room = 0;
    platform = layer.below;
}
