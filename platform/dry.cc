// The dry run's layer, a table of operations of its own over the one below
// it: every read goes through to below, every write lands in a table of
// the layer's own, keyed as the host compares names, and the reads after it
// see the writes as made. So a dry run makes the very calls of a run, and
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

// The layer: its table of operations first, which the run is handed, the
// operations below, and its own table of what it wrote, which helpers
// read while the scan writes (under mutex).
struct dry_layer {
    platform_operations ops;
    const platform_operations* below;
    platform_mutex* mutex;
    overlay_entry* table;
    size_t table_size;  // a power of two, or 0
    size_t used;
    // The paths of the entries in the order they were made, which a
    // listing goes through: the table's own order changes as it grows.
    char** order;
    size_t order_room;
};

// A search or a listing through the layer: the one below, the directory,
// and where it is among the layer's own entries.
struct dry_search {
    platform_search below;
    char dir[PLATFORM_PATH_SIZE];
    int demos_only;
    size_t overlay;
};

static dry_layer* layer_of(const platform_operations* host)
{
    return reinterpret_cast<dry_layer*>(const_cast<platform_operations*>(host));
}

static overlay_entry* slot_of(overlay_entry* in, size_t size, uint64_t key)
{
    size_t i = (size_t)key & (size - 1);
    while (in[i].key != 0 && in[i].key != key)
        i = (i + 1) & (size - 1);
    return &in[i];
}

// The entry of path, as the host compares names, or null. Under the lock.
static overlay_entry* find(const dry_layer* layer, const char* path)
{
    if (layer->table_size == 0)
        return nullptr;
    overlay_entry* e =
        slot_of(layer->table, layer->table_size, platform_names_key(layer->below, path));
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
// Under the lock.
static overlay_entry* entry(dry_layer* layer, const char* path)
{
    if ((layer->used + 1) * 2 > layer->table_size) {
        size_t size = layer->table_size ? layer->table_size * 2 : 64;
        overlay_entry* bigger = static_cast<overlay_entry*>(calloc(size, sizeof *bigger));
        if (!bigger)
            return nullptr;
        for (size_t i = 0; i < layer->table_size; i++) {
            if (layer->table[i].key != 0)
                *slot_of(bigger, size, layer->table[i].key) = layer->table[i];
        }
        free(layer->table);
        layer->table = bigger;
        layer->table_size = size;
    }
    uint64_t key = platform_names_key(layer->below, path);
    overlay_entry* e = slot_of(layer->table, layer->table_size, key);
    if (e->key == 0) {
        if (layer->used == layer->order_room) {
            size_t room = layer->order_room ? layer->order_room * 2 : 64;
            char** more = static_cast<char**>(realloc(layer->order, room * sizeof *layer->order));
            if (!more)
                return nullptr;
            layer->order = more;
            layer->order_room = room;
        }
        e->path = copy_of(path);
        if (!e->path)
            return nullptr;
        e->key = key;
        e->state = NONE;
        e->below = nullptr;
        layer->order[layer->used++] = e->path;
    }
    return e;
}

// Sets what path is now. Returns 0, or -1 (ENOMEM).
static int set(dry_layer* layer, const char* path, int state, const char* file_below)
{
    platform_mutex_lock(layer->mutex);
    int result = 0;
    overlay_entry* e = entry(layer, path);
    char* copy = file_below ? copy_of(file_below) : nullptr;
    if (!e || (file_below && !copy)) {
        free(copy);
        result = -1;
    } else {
        free(e->below);
        e->state = state;
        e->below = copy;
    }
    platform_mutex_unlock(layer->mutex);
    if (result != 0)
        errno = ENOMEM;
    return result;
}

// Where the file at path is below, written to at (PLATFORM_PATH_SIZE
// bytes): path itself, or another path; null (errno ENOENT) when it is
// gone; *made when it is a directory made here.
static const char* where(dry_layer* layer, const char* path, char* at, int* made = nullptr)
{
    platform_mutex_lock(layer->mutex);
    const overlay_entry* e = find(layer, path);
    int state = e ? e->state : NONE;
    const char* file = state == FILE_OF ? e->below : path;
    size_t len = strlen(file);
    if (len < PLATFORM_PATH_SIZE)
        memcpy(at, file, len + 1);
    platform_mutex_unlock(layer->mutex);
    if (made)
        *made = state == MADE_DIR;
    if (state == GONE || state == MADE_DIR || len >= PLATFORM_PATH_SIZE) {
        errno = ENOENT;
        return state == MADE_DIR ? at : nullptr;
    }
    return at;
}

// Whether anything is at path, as the layer shows it.
static int there(dry_layer* layer, const char* path)
{
    int made;
    char at[PLATFORM_PATH_SIZE];
    return where(layer, path, at, &made) &&
           (made || layer->below->probe(layer->below, at) != PLATFORM_NO_ENTRY);
}

// Links the layer moved lead from their new place: a relative one is read
// from the directory of path.
#define LINKS_FOLLOWED 8

// Where the file that opens at path is below, as where tells it, links
// the layer moved followed from where they are in it; *linked when one
// was.
static const char* followed(dry_layer* layer, const char* path, char* at, int* made, int* linked)
{
    const platform_operations* below = layer->below;
    char next[2][PLATFORM_PATH_SIZE], target[PLATFORM_PATH_SIZE], dir[PLATFORM_PATH_SIZE];
    *linked = 0;
    for (int i = 0;; i++) {
        if (!where(layer, path, at, made))
            return nullptr;
        if (*made || strcmp(at, path) == 0 || i == LINKS_FOLLOWED ||
            below->probe(below, at) != PLATFORM_ENTRY_LINK ||
            below->read_link(below, at, target, sizeof target) <= 0 ||
            target[0] == PLATFORM_SEPARATOR || platform_directory_of(dir, sizeof dir, path) != 0 ||
            platform_join_path(below, next[i % 2], sizeof next[i % 2], dir, target) != 0)
            return at;
        *linked = 1;
        path = next[i % 2];
    }
}

static int dry_open_demo(const platform_operations* host, const char* path, platform_file_id* id)
{
    dry_layer* layer = layer_of(host);
    int made, linked;
    char at[PLATFORM_PATH_SIZE];
    if (!followed(layer, path, at, &made, &linked))
        return -1;
    if (made) {
        errno = EISDIR;
        return -1;
    }
    int fd = layer->below->open_demo(layer->below, at, id);
    if (fd >= 0 && id && linked)
        id->linked = 1;
    return fd;
}

static int dry_stat_demo(const platform_operations* host, const char* path, platform_file_id* id)
{
    dry_layer* layer = layer_of(host);
    int made, linked;
    char at[PLATFORM_PATH_SIZE];
    return followed(layer, path, at, &made, &linked) && !made
               ? layer->below->stat_demo(layer->below, at, id)
               : -1;
}

static int dry_probe(const platform_operations* host, const char* path)
{
    dry_layer* layer = layer_of(host);
    int made;
    char at[PLATFORM_PATH_SIZE];
    if (!where(layer, path, at, &made))
        return PLATFORM_NO_ENTRY;
    return made ? PLATFORM_ENTRY_DIRECTORY : layer->below->probe(layer->below, at);
}

static long dry_read_link(const platform_operations* host, const char* path, char* out, size_t size)
{
    dry_layer* layer = layer_of(host);
    char at[PLATFORM_PATH_SIZE];
    return where(layer, path, at) ? layer->below->read_link(layer->below, at, out, size) : -1;
}

static int dry_file_open_read(const platform_operations* host, const char* path)
{
    dry_layer* layer = layer_of(host);
    int made, linked;
    char at[PLATFORM_PATH_SIZE];
    return followed(layer, path, at, &made, &linked) && !made
               ? layer->below->file_open_read(layer->below, at)
               : -1;
}

static int dry_make_dir(const platform_operations* host, const char* path)
{
    dry_layer* layer = layer_of(host);
    if (there(layer, path)) {
        errno = EEXIST;
        return -1;
    }
    return set(layer, path, MADE_DIR, nullptr);
}

static int dry_remove_dir(const platform_operations* host, const char* path)
{
    return set(layer_of(host), path, GONE, nullptr);
}

static int dry_delete_file(const platform_operations* host, const char* path)
{
    dry_layer* layer = layer_of(host);
    if (!there(layer, path)) {
        errno = ENOENT;
        return -1;
    }
    return set(layer, path, GONE, nullptr);
}

// Puts at to the file at from, which stays there when keep is set.
static int move(dry_layer* layer, const char* from, const char* to, int keep)
{
    int made;
    char at[PLATFORM_PATH_SIZE];
    if (!where(layer, from, at, &made) || made ||
        layer->below->probe(layer->below, at) == PLATFORM_NO_ENTRY) {
        errno = ENOENT;
        return -1;
    }
    int result = set(layer, to, FILE_OF, at);
    if (result == 0 && !keep)
        result = set(layer, from, GONE, nullptr);
    return result;
}

static int dry_rename(const platform_operations* host, const char* from, const char* to)
{
    return move(layer_of(host), from, to, 0);
}

// Whether anything is in the way at path, a directory too, as the host
// refuses a rename or link without replacing.
static int in_the_way(dry_layer* layer, const char* path)
{
    if (!there(layer, path))
        return 0;
    errno = EEXIST;
    return 1;
}

static int dry_rename_noreplace(const platform_operations* host, const char* from, const char* to)
{
    dry_layer* layer = layer_of(host);
    return in_the_way(layer, to) ? -1 : move(layer, from, to, 0);
}

static int dry_link(const platform_operations* host, const char* from, const char* to)
{
    dry_layer* layer = layer_of(host);
    return in_the_way(layer, to) ? -1 : move(layer, from, to, 1);
}

static int dry_exchange(const platform_operations* host, const char* a, const char* b)
{
    dry_layer* layer = layer_of(host);
    char at_a[PLATFORM_PATH_SIZE], at_b[PLATFORM_PATH_SIZE];
    if (!there(layer, a) || !there(layer, b) || !where(layer, a, at_a) || !where(layer, b, at_b)) {
        errno = ENOENT;
        return -1;
    }
    return set(layer, a, FILE_OF, at_b) == 0 && set(layer, b, FILE_OF, at_a) == 0 ? 0 : -1;
}

// A copy across volumes is never needed: the layer moves any file.
static int dry_temp_create(const platform_operations* /*host*/, const char* /*dir*/, int /*like*/,
                           char* path, size_t size)
{
    if (size > 0)
        path[0] = '\0';  // nothing made
    errno = EROFS;
    return -1;
}

static int dry_sync_dir(const platform_operations* /*host*/, const char* /*dir*/)
{
    return 0;
}

// What the layer's locks hold: a descriptor open on the directory that
// holds save (which may not be there), as a run's lock would hold one, so
// that a limit on open files meets both alike; or nothing, where the host
// opens no directory so (Win32, which has no such limit).
#define NOTHING_HELD ((intptr_t)-4)

static intptr_t hold_above(dry_layer* layer, const char* dir)
{
    char parent[PLATFORM_PATH_SIZE];
    if (platform_directory_of(parent, sizeof parent, dir) != 0)
        return PLATFORM_NO_LOCK;
    int fd = layer->below->file_open_read(layer->below, parent);
    if (fd >= 0)
        return fd;
    return errno == EMFILE || errno == ENFILE ? PLATFORM_NO_LOCK : NOTHING_HELD;
}

static void let_go(dry_layer* layer, intptr_t held)
{
    if (held >= 0)
        layer->below->file_close(layer->below, (int)held);
}

static intptr_t dry_lock_open(const platform_operations* host, const char* path)
{
    dry_layer* layer = layer_of(host);
    // What is there in its place is refused as the host refuses it.
    int kind = dry_probe(host, path);
    if (kind == PLATFORM_ENTRY_DIRECTORY || kind == PLATFORM_ENTRY_LINK ||
        kind == PLATFORM_ENTRY_OTHER) {
        errno = kind == PLATFORM_ENTRY_DIRECTORY ? EISDIR
                : kind == PLATFORM_ENTRY_LINK    ? ELOOP
                                                 : EINVAL;
        return PLATFORM_NO_LOCK;
    }
    char dir[PLATFORM_PATH_SIZE];
    return platform_directory_of(dir, sizeof dir, path) == 0 ? hold_above(layer, dir)
                                                             : PLATFORM_NO_LOCK;
}

static int dry_lock_take(const platform_operations* /*host*/, intptr_t /*lock*/, int /*wait*/)
{
    return 0;
}

static int dry_lock_is_at(const platform_operations* /*host*/, intptr_t /*lock*/,
                          const char* /*path*/)
{
    return 1;
}

static void dry_lock_close(const platform_operations* host, intptr_t lock, const char* /*path*/)
{
    let_go(layer_of(host), lock);
}

static intptr_t dry_old_lock_take(const platform_operations* host, const char* dir, int /*wait*/)
{
    return hold_above(layer_of(host), dir);
}

static void dry_release(const platform_operations* host, intptr_t held)
{
    let_go(layer_of(host), held);
}

// Whether the layer's entry of path stands in dir, for the search when
// demos_only (as the host's matches "*.cv"): a file the layer put there
// from another path, or a directory it made. Under the lock.
static int put_in(const dry_layer* layer, const char* path, const char* dir, int demos_only)
{
    size_t len = strlen(dir);
    const overlay_entry* e = find(layer, path);
    if (!e || !(e->state == MADE_DIR || (e->state == FILE_OF && strcmp(e->below, path) != 0)) ||
        strncmp(path, dir, len) != 0 || path[len] != PLATFORM_SEPARATOR ||
        strchr(path + len + 1, PLATFORM_SEPARATOR))
        return 0;
    const char* name = path + len + 1;
    size_t name_len = strlen(name);
    const platform_operations* below = layer->below;
    return !demos_only || (name_len >= 3 && below->path_key(below, name + name_len - 3) ==
                                                below->path_key(below, ".cv"));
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
static int changed_here(dry_layer* layer, const char* dir, const char* name)
{
    char path[PLATFORM_PATH_SIZE];
    if (platform_join_path(layer->below, path, sizeof path, dir, name) != 0)
        return 0;
    platform_mutex_lock(layer->mutex);
    const overlay_entry* e = find(layer, path);
    int changed = e && e->state != NONE && !(e->state == FILE_OF && strcmp(e->below, path) == 0);
    platform_mutex_unlock(layer->mutex);
    return changed;
}

// The next entry of the search from result on (what below gave): below's,
// less what the layer changed, then the files the layer put there, into
// search. Returns 0, PLATFORM_SEARCH_END, or -1.
static int next_entry(dry_layer* layer, dry_search* s, platform_search* search, int result)
{
    const platform_operations* below = layer->below;
    for (; result == 0; result = s->demos_only ? below->search_next(below, &s->below)
                                               : below->list_next(below, &s->below)) {
        if (!changed_here(layer, s->dir, s->below.name)) {
            memcpy(search->name, s->below.name, sizeof search->name);
            search->exact = s->below.exact;
            search->type = s->below.type;
            search->file_id = s->below.file_id;
            search->file_id_known = s->below.file_id_known;
            return 0;
        }
    }
    if (result < 0)
        return result;
    platform_mutex_lock(layer->mutex);
    for (; s->overlay < layer->used; s->overlay++) {
        const char* path = layer->order[s->overlay];
        if (!put_in(layer, path, s->dir, s->demos_only))
            continue;
        const char* name = path + strlen(s->dir) + 1;
        size_t len = strlen(name);
        if (len >= sizeof search->name)
            continue;
        memcpy(search->name, name, len + 1);
        search->exact = 1;
        search->file_id_known = 0;
        // What it is below: a link put back is a link.
        const overlay_entry* e = find(layer, path);
        search->type = e->state == MADE_DIR ? PLATFORM_ENTRY_DIRECTORY
                                            : kind_of(below->probe(below, e->below));
        s->overlay++;
        platform_mutex_unlock(layer->mutex);
        return 0;
    }
    platform_mutex_unlock(layer->mutex);
    return PLATFORM_SEARCH_END;
}

static int start(const platform_operations* host, platform_search* search, const char* dir,
                 int demos_only)
{
    dry_layer* layer = layer_of(host);
    const platform_operations* below = layer->below;
    search->handle = nullptr;
    size_t len = strlen(dir);
    dry_search* s =
        len < PLATFORM_PATH_SIZE ? static_cast<dry_search*>(calloc(1, sizeof *s)) : nullptr;
    if (!s) {
        errno = len < PLATFORM_PATH_SIZE ? ENOMEM : ENAMETOOLONG;
        return -1;
    }
    memcpy(s->dir, dir, len + 1);
    s->demos_only = demos_only;
    int made;
    char at[PLATFORM_PATH_SIZE];
    int result = !where(layer, dir, at, &made) || made ? PLATFORM_SEARCH_END
                 : demos_only                          ? below->search_start(below, &s->below, at)
                                                       : below->list_start(below, &s->below, at);
    if (result >= 0)
        result = next_entry(layer, s, search, result);
    if (result != 0) {
        int error = errno;
        below->search_end(below, &s->below);
        free(s);
        errno = error;
        return result;
    }
    search->handle = s;
    return 0;
}

static int next_through(const platform_operations* host, platform_search* search)
{
    dry_layer* layer = layer_of(host);
    const platform_operations* below = layer->below;
    dry_search* s = static_cast<dry_search*>(search->handle);
    if (!s)
        return PLATFORM_SEARCH_END;
    int result = !s->below.handle ? PLATFORM_SEARCH_END
                 : s->demos_only  ? below->search_next(below, &s->below)
                                  : below->list_next(below, &s->below);
    return next_entry(layer, s, search, result);
}

static int dry_search_start(const platform_operations* host, platform_search* search,
                            const char* dir)
{
    return start(host, search, dir, 1);
}

static int dry_list_start(const platform_operations* host, platform_search* search, const char* dir)
{
    return start(host, search, dir, 0);
}

static int dry_search_next(const platform_operations* host, platform_search* search)
{
    return next_through(host, search);
}

static int dry_list_next(const platform_operations* host, platform_search* search)
{
    return next_through(host, search);
}

static void dry_search_end(const platform_operations* host, platform_search* search)
{
    dry_search* s = static_cast<dry_search*>(search->handle);
    if (!s)
        return;
    const platform_operations* below = layer_of(host)->below;
    below->search_end(below, &s->below);
    free(s);
    search->handle = nullptr;
}

// What the layer passes through to below unchanged, below its own: every
// read, and the calls that write nothing.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a type and a parameter list
#define PLATFORM_OP(result, name, params, args)                                                    \
    static result through_##name params                                                            \
    {                                                                                              \
        host = layer_of(host)->below;                                                              \
        return host->name args;                                                                    \
    }
#include "platform/operations.inc"
#undef PLATFORM_OP

const platform_operations* platform_dry_open(const platform_operations* below)
{
    dry_layer* layer = static_cast<dry_layer*>(calloc(1, sizeof *layer));
    platform_mutex* mutex = layer ? platform_mutex_open() : nullptr;
    if (!mutex) {
        free(layer);
        return nullptr;
    }
    layer->ops = {
#define PLATFORM_OP(result, name, params, args) through_##name,
#include "platform/operations.inc"
#undef PLATFORM_OP
    };
    layer->below = below;
    layer->mutex = mutex;
    platform_operations* ops = &layer->ops;
    ops->open_demo = dry_open_demo;
    ops->stat_demo = dry_stat_demo;
    ops->probe = dry_probe;
    ops->read_link = dry_read_link;
    ops->file_open_read = dry_file_open_read;
    ops->make_dir = dry_make_dir;
    ops->remove_dir = dry_remove_dir;
    ops->delete_file = dry_delete_file;
    ops->rename = dry_rename;
    ops->rename_noreplace = dry_rename_noreplace;
    ops->link = dry_link;
    ops->exchange = dry_exchange;
    ops->temp_create = dry_temp_create;
    ops->sync_dir = dry_sync_dir;
    ops->lock_open = dry_lock_open;
    ops->lock_take = dry_lock_take;
    ops->lock_is_at = dry_lock_is_at;
    ops->lock_close = dry_lock_close;
    ops->old_lock_take = dry_old_lock_take;
    ops->release = dry_release;
    ops->search_start = dry_search_start;
    ops->search_next = dry_search_next;
    ops->list_start = dry_list_start;
    ops->list_next = dry_list_next;
    ops->search_end = dry_search_end;
    return ops;
}

void platform_dry_close(const platform_operations* dry)
{
    dry_layer* layer = layer_of(dry);
    for (size_t i = 0; i < layer->table_size; i++) {
        free(layer->table[i].path);
        free(layer->table[i].below);
    }
    free(layer->table);
    free(layer->order);
    platform_mutex_close(layer->mutex);
    free(layer);
}
