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

int platform_private_path(const char* path, char* out, size_t size)
{
    char dir[PLATFORM_PATH_SIZE];
    char private_dir[PLATFORM_PATH_SIZE];
    const char* name = strrchr(path, PLATFORM_SEPARATOR);
    if (platform_directory_of(dir, sizeof dir, path) != 0 ||
        platform_join_path(private_dir, sizeof private_dir, dir, PLATFORM_PRIVATE_NAME) != 0 ||
        platform_join_path(out, size, private_dir, name ? name + 1 : path) != 0)
        return fail(ENAMETOOLONG);
    return 0;
}

// Makes the private directory that holds the private path taken.
static int make_private_dir(const char* taken)
{
    char dir[PLATFORM_PATH_SIZE];
    if (platform_directory_of(dir, sizeof dir, taken) != 0)
        return fail(ENAMETOOLONG);
    if (platform.make_dir(dir) == 0)
        return 0;
    return errno == EEXIST ? 0 : -1;
}

int platform_take_file(const char* path, char* taken, size_t size, int look_first)
{
    if (platform_private_path(path, taken, size) != 0)
        return -1;
    for (int attempt = 0;; attempt++) {
        int result = platform.rename_noreplace(path, taken);
        // Without the flag (sshfs) a plain rename: a look first would cost
        // a round trip that waits for every write of the directory, and
        // guard only against what the caller has ruled out.
        if (result != 0 && errno == EINVAL) {
            if (look_first && platform.probe(taken) != PLATFORM_NO_ENTRY)
                return fail(EEXIST);
            result = platform.rename(path, taken);
            if (result == PLATFORM_OTHER_VOLUME)
                return fail(EXDEV);  // the private directory leads elsewhere
        }
        if (result == 0)
            return 0;
        // The directory is made at the first take.
        if (errno != ENOENT || attempt > 0)
            return -1;
        if (make_private_dir(taken) != 0)
            return PLATFORM_PRIVATE_UNMADE;
    }
}

// What platform_rename_noreplace does where the file system has no
// no-replace rename.
static int noreplace_without_flag(const char* from, const char* to)
{
    // A hard link is made only where nothing is; from is private, so that
    // no other program can put another file under it meanwhile.
    if (platform.link(from, to) == 0) {
        if (platform.delete_file(from) == 0)
            return 0;
        int error = errno;
        platform.delete_file(to);
        return fail(error);
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // Neither: a look, then the rename.
    if (platform.probe(to) != PLATFORM_NO_ENTRY)
        return fail(EEXIST);
    int result = platform.rename(from, to);
    if (result == PLATFORM_OTHER_VOLUME)
        return fail(EXDEV);
    return result == 0 ? 0 : -1;
}

int platform_rename_noreplace(const char* from, const char* to)
{
    if (platform.rename_noreplace(from, to) == 0)
        return 0;
    return errno == EINVAL ? noreplace_without_flag(from, to) : -1;
}

// Copies everything from in to out. Returns 0, or -1.
static int copy_bytes(int in, int out)
{
    // On the stack: copies may run on several threads at once.
    char buf[64 * 1024];
    for (;;) {
        long got = platform.file_read(in, buf, sizeof buf);
        if (got == 0)
            return 0;
        if (got < 0)
            return -1;
        long done = 0;
        while (done < got) {
            long put = platform.file_write(out, buf + done, (size_t)(got - done));
            if (put < 0)
                return -1;
            if (put == 0)
                return fail(ENOSPC);  // nothing written, and no reason given
            done += put;
        }
    }
}

// The source stays until its copy has its place under the new name, so a
// copy left by a run that was cut short is never the only one of a demo:
// the next run may remove it (platform_clear_temporaries).
static int copy_across(const char* from, const char* to)
{
    char dir[PLATFORM_PATH_SIZE];
    char temp[PLATFORM_PATH_SIZE];
    if (platform_directory_of(dir, sizeof dir, to) < 0)
        return fail(ENAMETOOLONG);
    int in = platform.file_open_read(from);
    if (in < 0)
        return -1;
    int out = platform.temp_create(dir, in, temp, sizeof temp);
    if (out < 0) {
        int error = errno;
        platform.file_close(in);
        return fail(error);
    }
    int ok = copy_bytes(in, out) == 0 && platform.file_sync(out) == 0;
    int error = errno;
    if (platform.file_close(out) != 0 && ok) {
        ok = 0;
        error = errno;
    }
    platform.file_close(in);
    if (ok && platform_rename_noreplace(temp, to) != 0) {
        ok = 0;
        error = errno;
    }
    if (!ok) {
        platform.delete_file(temp);
        return fail(error);
    }
    // The new name must be on the disk before the source goes: the two lie
    // on different file systems, whose writes reach their disks in no
    // order. If it cannot be made sure, the source stays and the demo
    // merely exists twice.
    if (platform.sync_dir(dir) != 0 || platform.delete_file(from) != 0)
        return PLATFORM_PLACED_TWICE;
    return 0;
}

int platform_place_file(const char* from, const char* to)
{
    int result = platform_rename_noreplace(from, to);
    return result != 0 && errno == EXDEV ? copy_across(from, to) : result;
}

// Once a swap could not be made for want of the calls, none is tried again
// in the run: its writes all go between the same two directories. Chains
// of writes on several threads may learn it at once.
static std::atomic<bool> cannot_swap;

void platform_moves_begin()
{
    cannot_swap.store(false);
}

// Whether a failure with error means that the file system (or the pair of
// volumes) cannot do it at all.
static bool cannot_here(int error)
{
    return error == EINVAL || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP ||
           error == ENOSYS || error == EXDEV;
}

int platform_swap_in(const char* taken, const char* saved, const char* aside)
{
    if (cannot_swap.load(std::memory_order_relaxed))
        return PLATFORM_NO_SWAP;
    int linked = platform.link(taken, aside);
    if (linked != 0 && errno == ENOENT) {
        if (make_private_dir(aside) != 0)
            return PLATFORM_PRIVATE_UNMADE;
        linked = platform.link(taken, aside);
    }
    int error = errno;
    if (linked == 0 && platform.exchange(aside, saved) == 0)
        return 0;
    if (linked == 0) {
        error = errno;
        platform.delete_file(aside);
    }
    if (!cannot_here(error))
        return fail(error);
    cannot_swap.store(true, std::memory_order_relaxed);
    return PLATFORM_NO_SWAP;
}

int platform_swap_back(const char* saved, const char* aside)
{
    if (platform.exchange(aside, saved) != 0)
        return -1;
    return platform.delete_file(aside);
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
static int rename_to_kept_name(const char* from, const char* path, char* kept, size_t size)
{
    for (int n = 1; n <= 100; n++) {
        if (platform_kept_name(kept, size, path, n) != 0)
            return fail(ENAMETOOLONG);
        if (platform_rename_noreplace(from, kept) == 0)
            return n;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int platform_put_back(const char* taken, const char* path, char* kept, size_t size)
{
    if (platform_rename_noreplace(taken, path) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    return rename_to_kept_name(taken, path, kept, size);
}

int platform_keep_aside(const char* path, char* kept, size_t size)
{
    return rename_to_kept_name(path, path, kept, size);
}

// Whether the host would delete or rename through path, a link, the file
// it leads to (errno ELOOP), or cannot tell. Only what a run cut short
// left is looked at, as a run of the other host may have taken a link: a
// write's own deletes and renames are of files its take looked at, which
// refuses such a link, and pay for no second look.
static int through_a_link(const char* path)
{
    if (!PLATFORM_WRITES_THROUGH_LINKS)
        return 0;
    int kind = platform.probe(path);
    if (kind == PLATFORM_ENTRY_LINK)
        errno = ELOOP;
    return kind == PLATFORM_ENTRY_LINK || kind == -1;
}

int platform_delete_left(const char* path)
{
    return through_a_link(path) ? -1 : platform.delete_file(path);
}

int platform_rename_left(const char* from, const char* to)
{
    return through_a_link(from) ? -1 : platform.rename(from, to);
}

void platform_end_private(const char* dir)
{
    char private_dir[PLATFORM_PATH_SIZE];
    if (platform_join_path(private_dir, sizeof private_dir, dir, PLATFORM_PRIVATE_NAME) == 0)
        platform.remove_dir(private_dir);
}
