// The replace that never loses a demo, built from the host's steps: a rename
// in one step where it can, else a synced copy beside the target that is
// renamed over it, and only then the removal of the source. And the way
// back of a file taken under a private name (platform_take_file).
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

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
            if (put == 0) {
                errno = ENOSPC;  // nothing written, and no reason given
                return -1;
            }
            done += put;
        }
    }
}

// Gives back -1 with errno as the failed step left it, whatever the
// clean-up after it does to errno.
static int fail(int error)
{
    errno = error != 0 ? error : EIO;
    return -1;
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
    if (ok && platform.rename(temp, to) != 0) {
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
    if (platform.sync_dir(dir) != 0)
        return -1;
    return platform.delete_file(from);
}

int platform_replace_file(const char* from, const char* to)
{
    int result = platform.rename(from, to);
    if (result == PLATFORM_OTHER_VOLUME)
        return copy_across(from, to);
    return result;
}

int platform_put_back(const char* taken, const char* path, char* kept, size_t size)
{
    if (platform.rename_noreplace(taken, path) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    for (int n = 1; n <= 100; n++) {
        int len = n == 1 ? snprintf(kept, size, "%s%s", path, PLATFORM_KEPT_SUFFIX)
                         : snprintf(kept, size, "%s%s-%d", path, PLATFORM_KEPT_SUFFIX, n);
        if (len >= (int)size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (platform.rename_noreplace(taken, kept) == 0)
            return n;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}
