// What both hosts learn from listings and links, built from the host's
// steps: the files that the links of a directory lead to, the temporary
// copies a run cut short left, and whether a link still leads to its file
// from another directory.
#include <errno.h>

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

int platform_list_links(const char* dir,
                        void (*note)(void* context, const char* name, const platform_file_id* id),
                        void* context, char* failed, size_t size)
{
    if (size > 0)
        failed[0] = '\0';
    platform_search list;
    int result = platform.list_start(&list, dir);
    for (; result == 0; result = platform.list_next(&list)) {
        char path[PLATFORM_PATH_SIZE];
        if (list.type != PLATFORM_ENTRY_LINK && list.type != PLATFORM_ENTRY_UNKNOWN)
            continue;
        int error = 0;
        if (!list.exact || platform_join_path(path, sizeof path, dir, list.name) != 0) {
            error = ENAMETOOLONG;
        } else if (list.type == PLATFORM_ENTRY_UNKNOWN) {
            int kind = platform.probe(path);
            if (kind != PLATFORM_ENTRY_LINK && kind != -1)
                continue;
            error = kind == -1 ? errno : 0;
        }
        // Opened through the link, to what it leads to.
        platform_file_id id;
        int fd = error == 0 ? platform.open_demo(path, &id) : -1;
        if (fd >= 0) {
            platform.file_close(fd);
            id.linked = 1;
            note(context, list.name, &id);
            continue;
        }
        if (error == 0)
            error = fd == PLATFORM_NO_DESCRIPTORS ? EMFILE : errno != 0 ? errno : EIO;
        if (leads_to_no_file(error))
            continue;
        // Which demo it leads to cannot be told: no other link matters.
        size_t len = strlen(list.name);
        if (len < size)
            memcpy(failed, list.name, len + 1);
        platform.search_end(&list);
        errno = error;
        return -1;
    }
    int error = errno;
    platform.search_end(&list);
    errno = error;
    return result == PLATFORM_SEARCH_END ? 0 : -1;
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

void platform_clear_temporaries(const char* dir)
{
    platform_search list;
    int result = platform.list_start(&list, dir);
    for (; result == 0; result = platform.list_next(&list)) {
        char path[PLATFORM_PATH_SIZE];
        // Only a file of a run's own making: never through a link, which
        // would remove what it leads to.
        if (list.exact && is_temporary_name(list.name) && list.type != PLATFORM_ENTRY_DIRECTORY &&
            platform_join_path(path, sizeof path, dir, list.name) == 0 &&
            platform.probe(path) == PLATFORM_ENTRY_FILE)
            platform.delete_file(path);
    }
    platform.search_end(&list);
}

int platform_check_link_move(const char* from, const char* dir, const char* to)
{
    char target[PLATFORM_PATH_SIZE];
    if (platform.read_link(from, target, sizeof target) < 0)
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
        platform_join_path(here, sizeof here, dir, target) != 0 ||
        platform_join_path(there, sizeof there, to_dir, target) != 0 ||
        platform.stat_demo(here, &now) != 0 || platform.stat_demo(there, &then) != 0)
        return -1;
    return now.device == then.device && now.inode == then.inode ? 0 : -1;
}
