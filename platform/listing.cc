// What both hosts learn from listings and links, built from the host's
// steps: the files that the links of a directory lead to, the temporary
// copies a run cut short left, and whether a link still leads to its file
// from another directory.
#include <errno.h>

#include <cstring>

#include "platform/platform.h"

int platform_list_links(const char* dir, void (*note)(void* context, const platform_file_id* id),
                        void* context)
{
    platform_search list;
    int result = platform.list_start(&list, dir);
    for (; result == 0; result = platform.list_next(&list)) {
        char path[PLATFORM_PATH_SIZE];
        if (list.type != PLATFORM_ENTRY_LINK && list.type != PLATFORM_ENTRY_UNKNOWN)
            continue;
        if (!list.exact || platform_join_path(path, sizeof path, dir, list.name) != 0 ||
            (list.type == PLATFORM_ENTRY_UNKNOWN && platform.probe(path) != PLATFORM_ENTRY_LINK))
            continue;
        // Opened through the link, to what it leads to.
        platform_file_id id;
        int fd = platform.open_demo(path, &id);
        if (fd < 0)
            continue;
        platform.file_close(fd);
        id.linked = 1;
        note(context, &id);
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
