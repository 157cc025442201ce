// The moves that never lose a file, built from the host's steps for both
// hosts: the take into the private directory and the way back out of it,
// the rename that replaces nothing, the placing of a file in save (a
// rename, or a synced copy across volumes) and the swap of a taken file
// with a saved one.
#include <errno.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// Gives back -1 with errno as the failed step left it, whatever the
// clean-up after it does to errno.
static int fail(int error)
{
    errno = error != 0 ? error : EIO;
    return -1;
}

int platform_private_path(const platform_operations* host, const char* path, char* out, size_t size)
{
    char dir[PLATFORM_PATH_SIZE];
    char private_dir[PLATFORM_PATH_SIZE];
    const char* name = strrchr(path, PLATFORM_SEPARATOR);
    if (platform_directory_of(dir, sizeof dir, path) != 0 ||
        platform_join_path(host, private_dir, sizeof private_dir, dir, PLATFORM_PRIVATE_NAME) !=
            0 ||
        platform_join_path(host, out, size, private_dir, name ? name + 1 : path) != 0)
        return fail(ENAMETOOLONG);
    return 0;
}

// Makes the private directory that holds the private path taken.
static int make_private_dir(const platform_operations* host, const char* taken)
{
    char dir[PLATFORM_PATH_SIZE];
    if (platform_directory_of(dir, sizeof dir, taken) != 0)
        return fail(ENAMETOOLONG);
    if (host->make_dir(host, dir) == 0)
        return 0;
    return errno == EEXIST ? 0 : -1;
}

int platform_take_file(const platform_operations* host, const char* path, char* taken, size_t size,
                       int look_first)
{
    if (platform_private_path(host, path, taken, size) != 0)
        return -1;
    for (int attempt = 0;; attempt++) {
        int result = host->rename_noreplace(host, path, taken);
        // Without the flag (sshfs) a plain rename: a look first would cost
        // a round trip that waits for every write of the directory, and
        // guard only against what the caller has ruled out.
        if (result != 0 && errno == EINVAL) {
            if (look_first && host->probe(host, taken) != PLATFORM_NO_ENTRY)
                return fail(EEXIST);
            result = host->rename(host, path, taken);
            if (result == PLATFORM_OTHER_VOLUME)
                return fail(EXDEV);  // the private directory leads elsewhere
        }
        if (result == 0)
            return 0;
        // The directory is made at the first take.
        if (errno != ENOENT || attempt > 0)
            return -1;
        if (make_private_dir(host, taken) != 0)
            return PLATFORM_PRIVATE_UNMADE;
    }
}

// What platform_rename_noreplace does where the file system has no
// no-replace rename.
static int noreplace_without_flag(const platform_operations* host, const char* from, const char* to)
{
    // A hard link is made only where nothing is; from is private, so that
    // no other program can put another file under it meanwhile.
    if (host->link(host, from, to) == 0) {
        if (host->delete_file(host, from) == 0)
            return 0;
        int error = errno;
        host->delete_file(host, to);
        return fail(error);
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // Neither: a look, then the rename.
    if (host->probe(host, to) != PLATFORM_NO_ENTRY)
        return fail(EEXIST);
    int result = host->rename(host, from, to);
    if (result == PLATFORM_OTHER_VOLUME)
        return fail(EXDEV);
    return result == 0 ? 0 : -1;
}

int platform_rename_noreplace(const platform_operations* host, const char* from, const char* to)
{
    if (host->rename_noreplace(host, from, to) == 0)
        return 0;
    return errno == EINVAL ? noreplace_without_flag(host, from, to) : -1;
}

// Copies everything from in to out. Returns 0, or -1.
static int copy_bytes(const platform_operations* host, int in, int out)
{
    // On the stack: copies may run on several threads at once.
    char buf[64 * 1024];
    for (;;) {
        long got = host->file_read(host, in, buf, sizeof buf);
        if (got == 0)
            return 0;
        if (got < 0)
            return -1;
        long done = 0;
        while (done < got) {
            long put = host->file_write(host, out, buf + done, (size_t)(got - done));
            if (put < 0)
                return -1;
            if (put == 0)
                return fail(ENOSPC);  // nothing written, and no reason given
            done += put;
        }
    }
}

// Fresh names a copy asks for at most, each taken meanwhile by another.
#define TEMP_TRIES 100

// The source stays until its copy has its place under the new name, so a
// copy left by a run that was cut short is never the only one of a demo:
// the next run may remove it (PLATFORM_CLEAR_TEMPORARIES).
static int copy_across(const platform_operations* host, const char* from, const char* to)
{
    char dir[PLATFORM_PATH_SIZE];
    char temp[PLATFORM_PATH_SIZE];
    if (platform_directory_of(dir, sizeof dir, to) < 0)
        return fail(ENAMETOOLONG);
    int in = host->file_open_read(host, from);
    if (in < 0)
        return -1;
    // A fresh name that another copy took meanwhile is asked for anew.
    int out = -1;
    for (int tries = 0; tries < TEMP_TRIES && out < 0; tries++) {
        out = host->temp_create(host, dir, in, temp, sizeof temp);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        int error = errno;
        host->file_close(host, in);
        return fail(error);
    }
    int ok = copy_bytes(host, in, out) == 0 && host->file_sync(host, out) == 0;
    int error = errno;
    if (host->file_close(host, out) != 0 && ok) {
        ok = 0;
        error = errno;
    }
    host->file_close(host, in);
    if (ok && platform_rename_noreplace(host, temp, to) != 0) {
        ok = 0;
        error = errno;
    }
    if (!ok) {
        host->delete_file(host, temp);
        return fail(error);
    }
    // The new name must be on the disk before the source goes: the two lie
    // on different file systems, whose writes reach their disks in no
    // order. If it cannot be made sure, the source stays and the demo
    // merely exists twice.
    if (host->sync_dir(host, dir) != 0 || host->delete_file(host, from) != 0)
        return PLATFORM_PLACED_TWICE;
    return 0;
}

int platform_place_file(const platform_operations* host, const char* from, const char* to)
{
    int result = platform_rename_noreplace(host, from, to);
    return result != 0 && errno == EXDEV ? copy_across(host, from, to) : result;
}

// Whether a failure with error means that the file system (or the pair of
// volumes) cannot do it at all.
static bool cannot_here(int error)
{
    return error == EINVAL || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP ||
           error == ENOSYS || error == EXDEV;
}

int platform_swap_in(const platform_operations* host, platform_moves* moves, const char* taken,
                     const char* saved, const char* aside)
{
    if (moves->cannot_swap.load(std::memory_order_relaxed))
        return PLATFORM_NO_SWAP;
    int linked = host->link(host, taken, aside);
    if (linked != 0 && errno == ENOENT) {
        if (make_private_dir(host, aside) != 0)
            return PLATFORM_PRIVATE_UNMADE;
        linked = host->link(host, taken, aside);
    }
    int error = errno;
    if (linked == 0 && host->exchange(host, aside, saved) == 0)
        return 0;
    if (linked == 0) {
        error = errno;
        host->delete_file(host, aside);
    }
    if (!cannot_here(error))
        return fail(error);
    moves->cannot_swap.store(true, std::memory_order_relaxed);
    return PLATFORM_NO_SWAP;
}

int platform_swap_back(const platform_operations* host, const char* saved, const char* aside)
{
    if (host->exchange(host, aside, saved) != 0)
        return -1;
    return host->delete_file(host, aside);
}

int platform_kept_name(char* kept, size_t size, const char* path, int n)
{
    char suffix[32];
    if (n == 1)
        snprintf(suffix, sizeof suffix, "%s", PLATFORM_KEPT_SUFFIX);
    else
        snprintf(suffix, sizeof suffix, "%s-%d", PLATFORM_KEPT_SUFFIX, n);
    const char* name = strrchr(path, PLATFORM_SEPARATOR);
    name = name ? name + 1 : path;
    size_t len = strlen(path), suffix_len = strlen(suffix);
    size_t room = PLATFORM_NAME_BYTES - suffix_len;
    if (strlen(name) > room) {
        len = (size_t)(name - path) + room;
        while (len > (size_t)(name - path) && ((unsigned char)path[len] & 0xC0) == 0x80)
            len--;
    }
    if (len + suffix_len >= size)
        return -1;
    snprintf(kept, size, "%.*s%s", (int)len, path, suffix);
    return 0;
}

// Renames from to a kept name of path that nothing has yet, into kept.
// Returns the number of the name (platform_kept_name), or -1.
static int rename_to_kept_name(const platform_operations* host, const char* from, const char* path,
                               char* kept, size_t size)
{
    for (int n = 1; n <= 100; n++) {
        if (platform_kept_name(kept, size, path, n) != 0)
            return fail(ENAMETOOLONG);
        if (platform_rename_noreplace(host, from, kept) == 0)
            return n;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int platform_put_back(const platform_operations* host, const char* taken, const char* path,
                      char* kept, size_t size)
{
    if (platform_rename_noreplace(host, taken, path) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    return rename_to_kept_name(host, taken, path, kept, size);
}

int platform_keep_aside(const platform_operations* host, const char* path, char* kept, size_t size)
{
    return rename_to_kept_name(host, path, path, kept, size);
}

// Whether the host would delete or rename through path, a link, the file
// it leads to (errno ELOOP), or cannot tell. Only what a run cut short
// left is looked at, as a run of the other host may have taken a link: a
// write's own deletes and renames are of files its take looked at, which
// refuses such a link, and pay for no second look.
static int through_a_link(const platform_operations* host, const char* path)
{
    if (!PLATFORM_WRITES_THROUGH_LINKS)
        return 0;
    int kind = host->probe(host, path);
    if (kind == PLATFORM_ENTRY_LINK)
        errno = ELOOP;
    return kind == PLATFORM_ENTRY_LINK || kind == -1;
}

int platform_delete_left(const platform_operations* host, const char* path)
{
    return through_a_link(host, path) ? -1 : host->delete_file(host, path);
}

int platform_rename_left(const platform_operations* host, const char* from, const char* to)
{
    return through_a_link(host, from) ? -1 : host->rename(host, from, to);
}

void platform_end_private(const platform_operations* host, const char* dir)
{
    char private_dir[PLATFORM_PATH_SIZE];
    if (platform_join_path(host, private_dir, sizeof private_dir, dir, PLATFORM_PRIVATE_NAME) == 0)
        host->remove_dir(host, private_dir);
}
