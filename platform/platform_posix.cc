// POSIX implementation of the platform operations.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

// The whole name fits "*.cv", the empty run included, case ignored.
static int matches_demo_pattern(const char* name)
{
    size_t len = strlen(name);
    return len >= 3 && strcasecmp(name + len - 3, ".cv") == 0;
}

static int posix_search_next(const platform_operations* /*host*/, platform_search* search)
{
    DIR* dir = static_cast<DIR*>(search->handle);
    for (;;) {
        // readdir gives null at the end and after a failure alike: errno tells.
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry)
            return errno == 0 ? PLATFORM_SEARCH_END : -1;
        if (!matches_demo_pattern(entry->d_name))
            continue;
        size_t len = strlen(entry->d_name);
        if (len >= sizeof search->name)
            continue;  // cannot happen: d_name holds at most NAME_MAX
        memcpy(search->name, entry->d_name, len + 1);
        return 0;
    }
}

static void posix_search_end(const platform_operations* /*host*/, platform_search* search)
{
    if (search->handle)
        closedir(static_cast<DIR*>(search->handle));
    search->handle = nullptr;
}

// Whether a failure to open a directory means that there is none.
static int is_no_directory(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

static int posix_search_start(const platform_operations* /*host*/, platform_search* search,
                              const char* dir)
{
    search->handle = opendir(dir);
    search->name[0] = '\0';
    search->exact = 1;
    search->file_id_known = 0;
    if (!search->handle)
        return is_no_directory(errno) ? PLATFORM_SEARCH_END : -1;
    int result = posix_search_next(nullptr, search);
    if (result != 0) {
        int error = errno;
        posix_search_end(nullptr, search);
        errno = error;
    }
    return result;
}

static int posix_make_dir(const platform_operations* /*host*/, const char* path)
{
    return mkdir(path, 0777) == 0 ? 0 : -1;
}

static int posix_delete_file(const platform_operations* /*host*/, const char* path)
{
    // unlink, not remove: remove would take an empty directory too.
    return unlink(path) == 0 ? 0 : -1;
}

static void fill_id(const struct stat* st, platform_file_id* id)
{
    id->device = (unsigned long long)st->st_dev;
    id->inode = (unsigned long long)st->st_ino;
    id->size = (long long)st->st_size;
    id->modified_ns = (long long)st->st_mtim.tv_sec * 1000000000 + st->st_mtim.tv_nsec;
    id->changed_ns = (long long)st->st_ctim.tv_sec * 1000000000 + st->st_ctim.tv_nsec;
    id->inode_known = 1;
    id->linked = 0;
}

static int posix_open_demo(const platform_operations* /*host*/, const char* path,
                           platform_file_id* id)
{
    // O_NONBLOCK so that a FIFO cannot stall the run; it is refused below,
    // and on a regular file the flag changes nothing. O_NOFOLLOW tells a
    // symbolic link at no cost where there is none; a link is opened again.
    int linked = 0;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        linked = 1;
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0 && linked && errno == ENOENT)
        errno = ELOOP;  // a link that leads nowhere is there all the same
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE ? PLATFORM_NO_DESCRIPTORS : -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    if (id) {
        fill_id(&st, id);
        id->linked = linked;
    }
    return fd;
}

static int posix_probe(const platform_operations* /*host*/, const char* path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PLATFORM_NO_ENTRY : -1;
    if (S_ISREG(st.st_mode))
        return PLATFORM_ENTRY_FILE;
    if (S_ISDIR(st.st_mode))
        return PLATFORM_ENTRY_DIRECTORY;
    return S_ISLNK(st.st_mode) ? PLATFORM_ENTRY_LINK : PLATFORM_ENTRY_OTHER;
}

static long posix_read_link(const platform_operations* /*host*/, const char* path, char* out,
                            size_t size)
{
    ssize_t len = readlink(path, out, size);
    if (len < 0)
        return -1;
    if ((size_t)len >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    out[len] = '\0';
    return (long)len;
}

static int posix_file_identify(const platform_operations* /*host*/, int fd, platform_file_id* id)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    fill_id(&st, id);
    return 0;
}

static int posix_stat_demo(const platform_operations* /*host*/, const char* path,
                           platform_file_id* id)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    fill_id(&st, id);
    return 0;
}

static long long posix_clock_ns(const platform_operations* /*host*/)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int posix_rename(const platform_operations* /*host*/, const char* from, const char* to)
{
    if (rename(from, to) == 0)
        return 0;
    return errno == EXDEV ? PLATFORM_OTHER_VOLUME : -1;
}

static int posix_rename_noreplace(const platform_operations* /*host*/, const char* from,
                                  const char* to)
{
#if defined(SYS_renameat2) && defined(RENAME_NOREPLACE)
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL: a file system (a FUSE share, say) without the flag.
    if (errno == ENOSYS)
        errno = EINVAL;
#else
    (void)from;
    (void)to;
    errno = EINVAL;
#endif
    return -1;
}

static int posix_exchange(const platform_operations* /*host*/, const char* a, const char* b)
{
#if defined(SYS_renameat2) && defined(RENAME_EXCHANGE)
    if (syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0)
        return 0;
    if (errno == ENOSYS)
        errno = EINVAL;
#else
    (void)a;
    (void)b;
    errno = EINVAL;
#endif
    return -1;
}

static int posix_link(const platform_operations* /*host*/, const char* from, const char* to)
{
    return link(from, to) == 0 ? 0 : -1;
}

static int posix_remove_dir(const platform_operations* /*host*/, const char* path)
{
    return rmdir(path) == 0 ? 0 : -1;
}

static int posix_file_open_read(const platform_operations* /*host*/, const char* path)
{
    return open(path, O_RDONLY | O_CLOEXEC);
}

static int posix_temp_create(const platform_operations* host, const char* dir, int like, char* path,
                             size_t size)
{
    static const char TEMPLATE[] = ".demosort-XXXXXX";
    if (platform_join_path(host, path, size, dir, TEMPLATE) != 0)
        return -1;
    struct stat st;
    if (fstat(like, &st) != 0)
        return -1;
    int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    if (fchmod(fd, st.st_mode & 07777) != 0) {
        close(fd);
        unlink(path);
        return -1;
    }
    return fd;
}

static long posix_file_read(const platform_operations* /*host*/, int fd, void* buf, size_t size)
{
    ssize_t got;
    do
        got = read(fd, buf, size);
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : (long)got;
}

static long posix_file_read_cached(const platform_operations* /*host*/, int fd, void* buf,
                                   size_t size)
{
#if defined(__linux__) && defined(RWF_NOWAIT)
    // From the current offset (-1), which it moves on as read(2) does.
    struct iovec vec = {buf, size};
    ssize_t got;
    do
        got = preadv2(fd, &vec, 1, -1, RWF_NOWAIT);
    while (got < 0 && errno == EINTR);
    // EAGAIN: not all in memory; any other failure: ask read(2).
    return got < 0 ? PLATFORM_WOULD_WAIT : (long)got;
#else
    (void)fd;
    (void)buf;
    (void)size;
    return PLATFORM_WOULD_WAIT;
#endif
}

static long posix_file_write(const platform_operations* /*host*/, int fd, const void* buf,
                             size_t size)
{
    ssize_t put;
    do
        put = write(fd, buf, size);
    while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : (long)put;
}

static int posix_file_sync(const platform_operations* /*host*/, int fd)
{
    return fsync(fd) == 0 ? 0 : -1;
}

static int posix_file_close(const platform_operations* /*host*/, int fd)
{
    return close(fd) == 0 ? 0 : -1;
}

static int posix_sync_dir(const platform_operations* /*host*/, const char* dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = fsync(fd) == 0 ? 0 : -1;
    close(fd);
    return result;
}

static int posix_lock_take(const platform_operations* /*host*/, intptr_t lock, int wait)
{
    // An open file description's lock (Linux) or else a process's; Wine
    // takes the same lock for a Windows run's LockFileEx.
    int fd = (int)lock;
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    int set = F_SETLK, set_wait = F_SETLKW;
#ifdef F_OFD_SETLK
    set = F_OFD_SETLK;
    set_wait = F_OFD_SETLKW;
#endif
    int result = fcntl(fd, set, &range);
#ifdef F_OFD_SETLK
    if (result != 0 && errno == EINVAL) {
        set = F_SETLK;  // a kernel before 3.15
        set_wait = F_SETLKW;
        result = fcntl(fd, set, &range);
    }
#endif
    if (result == 0)
        return 0;
    if (errno != EAGAIN && errno != EACCES)
        return -1;
    if (!wait)
        return PLATFORM_LOCK_BUSY;
    do
        result = fcntl(fd, set_wait, &range);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

static intptr_t posix_lock_open(const platform_operations* /*host*/, const char* path)
{
    // Never through a link, nor a FIFO's wait for a writer.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0 && errno == EEXIST) {
        fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            return PLATFORM_LOCK_AGAIN;  // removed meanwhile by the run that let go
    }
    if (fd < 0)
        return PLATFORM_NO_LOCK;
    // Only a file a run made is locked, and removed at the end.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = fstat(fd, &st) != 0 ? errno : EINVAL;
        close(fd);
        errno = error;
        return PLATFORM_NO_LOCK;
    }
    return fd;
}

static int posix_lock_is_at(const platform_operations* /*host*/, intptr_t lock, const char* path)
{
    struct stat open_st, path_st;
    return fstat((int)lock, &open_st) == 0 && lstat(path, &path_st) == 0 &&
           open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

static void posix_lock_close(const platform_operations* /*host*/, intptr_t lock, const char* path)
{
    if (path)
        unlink(path);
    close((int)lock);
}

static intptr_t posix_old_lock_take(const platform_operations* /*host*/, const char* dir, int wait)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return PLATFORM_NO_LOCK;
    int result = flock(fd, LOCK_EX | LOCK_NB);
    if (result != 0 && errno == EWOULDBLOCK && !wait) {
        close(fd);
        return PLATFORM_LOCK_BUSY;
    }
    if (result != 0 && errno == EWOULDBLOCK) {
        do
            result = flock(fd, LOCK_EX);
        while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        close(fd);
        return PLATFORM_NO_LOCK;
    }
    return fd;
}

static void posix_release(const platform_operations* /*host*/, intptr_t held)
{
    close((int)held);
}

static void posix_pause(const platform_operations* /*host*/, int ms)
{
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

static int entry_type(unsigned char d_type)
{
    switch (d_type) {
    case DT_REG:
        return PLATFORM_ENTRY_FILE;
    case DT_DIR:
        return PLATFORM_ENTRY_DIRECTORY;
    case DT_LNK:
        return PLATFORM_ENTRY_LINK;
    case DT_UNKNOWN:
        return PLATFORM_ENTRY_UNKNOWN;
    default:
        return PLATFORM_ENTRY_OTHER;
    }
}

static int posix_list_next(const platform_operations* /*host*/, platform_search* search)
{
    DIR* dir = static_cast<DIR*>(search->handle);
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry)
            return errno == 0 ? PLATFORM_SEARCH_END : -1;
        const char* name = entry->d_name;
        size_t len = strlen(name);
        if ((name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'))) ||
            len >= sizeof search->name)
            continue;
        memcpy(search->name, name, len + 1);
        // The entry's type comes with the listing on most file systems.
        search->type = entry_type(entry->d_type);
        return 0;
    }
}

static int posix_list_start(const platform_operations* /*host*/, platform_search* search,
                            const char* dir)
{
    search->handle = opendir(dir);
    search->name[0] = '\0';
    search->exact = 1;
    search->type = PLATFORM_ENTRY_UNKNOWN;
    // A link shows as one in the listing: no file index is needed.
    search->file_id_known = 0;
    if (!search->handle)
        return is_no_directory(errno) ? PLATFORM_SEARCH_END : -1;
    int result = posix_list_next(nullptr, search);
    if (result != 0) {
        int error = errno;
        posix_search_end(nullptr, search);
        errno = error;
    }
    return result;
}

static int posix_spare_descriptors(const platform_operations* /*host*/, int enough)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // Descriptors are handed out lowest first: count the closed ones from
    // 0 up, which takes a few calls when few are open.
    long top = limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : (long)limit.rlim_cur;
    int spare = 0;
    for (long fd = 0; fd < top && spare < enough; fd++) {
        if (fcntl((int)fd, F_GETFD) < 0 && errno == EBADF)
            spare++;
    }
    return spare;
}

static void posix_keep_window(const platform_operations* /*host*/) {}

static int posix_is_help_switch(const platform_operations* /*host*/, const char* /*arg*/)
{
    return 0;
}

static int posix_is_switch(const platform_operations* /*host*/, const char* /*arg*/)
{
    return 0;
}

static uint64_t posix_path_key(const platform_operations* /*host*/, const char* path)
{
    return platform_ascii_key(path);
}

static size_t posix_path_units(const platform_operations* /*host*/, const char* text)
{
    return strlen(text);
}

static int posix_write_text(const platform_operations* /*host*/, FILE* stream, const char* text,
                            size_t len)
{
    return fwrite(text, 1, len, stream) == len ? 0 : -1;
}

static char** posix_arguments(const platform_operations* /*host*/, int argc, char** argv)
{
    (void)argc;
    return argv;
}

static int posix_is_terminal(const platform_operations* /*host*/, FILE* stream)
{
    return isatty(fileno(stream));
}

static int posix_cores(const platform_operations* /*host*/)
{
    // The cores the process is allowed, which taskset or a container may
    // make fewer than the machine's.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

const platform_operations platform_host = {
#define PLATFORM_OP(result, name, params, args) posix_##name,
#include "platform/operations.inc"
#undef PLATFORM_OP
};
