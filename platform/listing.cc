// What both hosts learn from listings and links, built from the host's
// steps: in one listing of a directory, the files that its links lead to,
// whether it holds demos, and the temporary copies a run cut short left
// there; and whether a link still leads to its file from another
// directory.
#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Whether a link whose target could not be opened for the reason error
// leads to no regular file: nothing there, a directory, a FIFO, a loop.
// Any other reason (a read error, a want of descriptors or of rights)
// leaves it unknown.
static int leads_to_no_file(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EISDIR ||
           error == EINVAL || error == ENXIO;
}

// A file that a listing names by the index it gives.
struct seen_file {
    unsigned long long id;  // 0: free
    int dir;
    int exact;    // its name is the file's own
    int looked;   // at whether it is a link
    size_t name;  // its offset in names
};

// What the listings of links of a run work with, from one directory to
// the next: the directories by number, the note, and the files that the
// listings name by the index that they give (where a link shows as the
// file it leads to: Wine), so that two names of one file are looked at,
// the one that is a link followed.
struct platform_links {
    const char* dirs[PLATFORM_LINK_DIRS];
    void (*note)(void* context, int dir, const char* name, const platform_file_id* id);
    void* context;
    seen_file* seen;
    size_t seen_size, seen_used;  // seen_size a power of two, or 0
    char* names;
    size_t names_used, names_room;
};
typedef platform_links links_listing;  // as the functions below name it

// Follows the link name of directory dir (kind: as the listing or a probe
// told it) to the regular file it leads to, and notes that. Returns 0, or
// the reason it cannot be told (an errno).
static int follow(const platform_operations* host, links_listing* l, int dir, const char* name,
                  int kind)
{
    char path[PLATFORM_PATH_SIZE];
    if (platform_join_path(host, path, sizeof path, l->dirs[dir], name) != 0)
        return ENAMETOOLONG;
    if (kind == PLATFORM_ENTRY_UNKNOWN) {
        kind = host->probe(host, path);
        if (kind == -1)
            return errno != 0 ? errno : EIO;
        if (kind != PLATFORM_ENTRY_LINK)
            return 0;
    }
    // Opened through the link, to what it leads to.
    platform_file_id id;
    int fd = host->open_demo(host, path, &id);
    if (fd >= 0) {
        host->file_close(host, fd);
        id.linked = 1;
        l->note(l->context, dir, name, &id);
        return 0;
    }
    int error = fd == PLATFORM_NO_DESCRIPTORS ? EMFILE : errno != 0 ? errno : EIO;
    return leads_to_no_file(error) ? 0 : error;
}

// Keeps name, of directory dir (exact: as the listing says), under the
// file index id. Returns the entry of another name kept under it before,
// or null; sets *error (ENOMEM) where it cannot be kept.
static seen_file* keep_seen(links_listing* l, unsigned long long id, int dir, const char* name,
                            int exact, int* error)
{
    if ((l->seen_used + 1) * 2 > l->seen_size) {
        size_t size = l->seen_size ? l->seen_size * 2 : 1024;
        seen_file* bigger = static_cast<seen_file*>(calloc(size, sizeof(seen_file)));
        if (!bigger) {
            *error = ENOMEM;
            return nullptr;
        }
        for (size_t i = 0; i < l->seen_size; i++) {
            if (l->seen[i].id == 0)
                continue;
            size_t at = (size_t)l->seen[i].id & (size - 1);
            while (bigger[at].id != 0)
                at = (at + 1) & (size - 1);
            bigger[at] = l->seen[i];
        }
        free(l->seen);
        l->seen = bigger;
        l->seen_size = size;
    }
    id = id ? id : 1;
    size_t at = (size_t)id & (l->seen_size - 1);
    while (l->seen[at].id != 0 && l->seen[at].id != id)
        at = (at + 1) & (l->seen_size - 1);
    if (l->seen[at].id == id)
        return &l->seen[at];
    size_t len = strlen(name) + 1;
    if (l->names_used + len > l->names_room) {
        size_t room = l->names_room ? l->names_room * 2 : (size_t)64 * 1024;
        while (room < l->names_used + len)
            room *= 2;
        char* more = static_cast<char*>(realloc(l->names, room));
        if (!more) {
            *error = ENOMEM;
            return nullptr;
        }
        l->names = more;
        l->names_room = room;
    }
    memcpy(l->names + l->names_used, name, len);
    l->seen[at] = {id, dir, exact, 0, l->names_used};
    l->names_used += len;
    l->seen_used++;
    return nullptr;
}

// Follows whichever of two names of one file is a link, where a link
// shows as the file it leads to: other, kept before, and name of dir.
// Returns 0, or the reason it cannot be told, with the name it is of in
// *of.
static int follow_either(const platform_operations* host, links_listing* l, seen_file* other,
                         int dir, const char* name, int exact, const char** of)
{
    const char* other_name = l->names + other->name;
    *of = other_name;
    if (!other->looked) {
        other->looked = 1;
        if (!other->exact)
            return EILSEQ;  // it cannot be looked at by that name
        int error = follow(host, l, other->dir, other_name, PLATFORM_ENTRY_UNKNOWN);
        if (error != 0)
            return error;
    }
    *of = name;
    return exact ? follow(host, l, dir, name, PLATFORM_ENTRY_UNKNOWN) : EILSEQ;
}

// Names that temp_create makes on either host: ".demosort-XXXXXX" (POSIX,
// mkstemp's six letters and digits) and ".demosort-PID-SERIAL.tmp" (Win32).
static int is_temporary_name(const char* name)
{
    static const char PREFIX[] = ".demosort-";
    size_t prefix = sizeof PREFIX - 1;
    if (strncmp(name, PREFIX, prefix) != 0)
        return 0;
    const char* c = name + prefix;
    if (strlen(c) == 6) {
        for (; *c; c++) {
            if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
                return 0;
        }
        return 1;
    }
    for (int part = 0; part < 2; part++) {
        const char* digits = c;
        while (*c >= '0' && *c <= '9')
            c++;
        if (c == digits || *c != (part == 0 ? '-' : '.'))
            return 0;
        c++;
    }
    return strcmp(c, "tmp") == 0;
}

// Removes the entry name of dir that list shows, where it is a temporary
// copy that a run cut short left: a regular file named exactly as
// temp_create names them on either host, never through a link, which would
// remove what it leads to; silently.
static void clear_temporary(const platform_operations* host, const char* dir,
                            const platform_search* list)
{
    char path[PLATFORM_PATH_SIZE];
    if (list->exact && is_temporary_name(list->name) && list->type != PLATFORM_ENTRY_DIRECTORY &&
        platform_join_path(host, path, sizeof path, dir, list->name) == 0 &&
        host->probe(host, path) == PLATFORM_ENTRY_FILE)
        host->delete_file(host, path);
}

// Whether name fits "*.cv", letters matched without regard to case, as
// the host's search matches it.
static int fits_demo_pattern(const char* name)
{
    size_t len = strlen(name);
    return len >= 3 && name[len - 3] == '.' && (name[len - 2] | 0x20) == 'c' &&
           (name[len - 1] | 0x20) == 'v';
}

// Whether name is that of the private directory, letters matched without
// regard to case, as a host that folds them would find it.
static int is_private_name(const char* name)
{
    const char* own = PLATFORM_PRIVATE_NAME;
    for (; *name && *own; name++, own++) {
        char c = *name >= 'A' && *name <= 'Z' ? (char)(*name - 'A' + 'a') : *name;
        if (c != *own)
            return 0;
    }
    return *name == *own;
}

platform_links* platform_links_open(void (*note)(void* context, int dir, const char* name,
                                                 const platform_file_id* id),
                                    void* context)
{
    platform_links* l = static_cast<platform_links*>(calloc(1, sizeof(platform_links)));
    if (l) {
        l->note = note;
        l->context = context;
    }
    return l;
}

void platform_links_forget(platform_links* l)
{
    if (l->seen)
        memset(l->seen, 0, l->seen_size * sizeof(seen_file));
    l->seen_used = 0;
    l->names_used = 0;
}

void platform_links_close(platform_links* l)
{
    if (!l)
        return;
    free(l->seen);
    free(l->names);
    free(l);
}

int platform_links_list(const platform_operations* host, platform_links* l, int dir,
                        const char* path, int flags, platform_listing_facts* facts, char* failed,
                        size_t size)
{
    if (size > 0)
        failed[0] = '\0';
    *facts = {0, 0, 0};
    l->dirs[dir] = path;
    platform_search list;
    int result = host->list_start(host, &list, path);
    facts->started = result >= 0;
    int error = 0;
    while (result == 0) {
        facts->demos += fits_demo_pattern(list.name);
        facts->private_dir |= is_private_name(list.name);
        // After the first link that cannot be told the rest are left: the
        // run trusts none; the listing goes on for what else it tells.
        if (error == 0) {
            const char* of = list.name;
            if (list.type == PLATFORM_ENTRY_LINK || list.type == PLATFORM_ENTRY_UNKNOWN) {
                error = list.exact ? follow(host, l, dir, list.name, list.type) : EILSEQ;
            } else if (list.type == PLATFORM_ENTRY_FILE && list.file_id_known) {
                // Where a link shows as the file it leads to, two names of
                // one file may be a link and its file: whichever is a link
                // is followed.
                seen_file* other = keep_seen(l, list.file_id, dir, list.name, list.exact, &error);
                if (other)
                    error = follow_either(host, l, other, dir, list.name, list.exact, &of);
            }
            if (error != 0 && strlen(of) < size)
                memcpy(failed, of, strlen(of) + 1);
        }
        if (flags & PLATFORM_CLEAR_TEMPORARIES)
            clear_temporary(host, path, &list);
        result = host->list_next(host, &list);
    }
    if (error == 0 && result != PLATFORM_SEARCH_END)
        error = errno != 0 ? errno : EIO;
    host->search_end(host, &list);
    errno = error;
    return error == 0 ? 0 : -1;
}

int platform_check_link_move(const platform_operations* host, const char* from, const char* dir,
                             const char* to)
{
    char target[PLATFORM_PATH_SIZE];
    if (host->read_link(host, from, target, sizeof target) < 0)
        return errno == EINVAL ? 0 : -1;  // no link: it moves as it is
    if (target[0] == PLATFORM_SEPARATOR)
        return 0;
    // A relative target is read from the link's own directory: from to's
    // it must still reach the very same file.
    char to_dir[PLATFORM_PATH_SIZE];
    char here[PLATFORM_PATH_SIZE];
    char there[PLATFORM_PATH_SIZE];
    platform_file_id now, then;
    if (platform_directory_of(to_dir, sizeof to_dir, to) != 0 ||
        platform_join_path(host, here, sizeof here, dir, target) != 0 ||
        platform_join_path(host, there, sizeof there, to_dir, target) != 0 ||
        host->stat_demo(host, here, &now) != 0 || host->stat_demo(host, there, &then) != 0)
        return -1;
    return now.device == then.device && now.inode == then.inode ? 0 : -1;
}
