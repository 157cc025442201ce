#include "sorter/read.h"

#include <errno.h>

#include <cstring>

// What a reading taken earlier (a helper's, or one kept for the names of a
// level) rests on, where the scan takes it without a look at the file: a
// name that is written is read again where the write acts (write.h: the
// candidate once it is taken; the saved demo unless a look shows it
// unchanged), and the lines of a name that is not written rest on it as on
// a read of the scan's own a moment earlier. Only a reading measured to
// its end, or of a saved demo that is not there, is taken.
static bool usable(const ahead_reading* r, uint64_t key)
{
    return r && r->key != 0 && r->key == key && r->proof.finished;
}

void read_candidate(const platform_operations* host, name_record* r, unsigned char* block)
{
    if (usable(&r->ahead, r->ahead.key))
        r->reading = r->ahead.reading;
    else
        read_demo(host, r->candidate, &r->reading, block);
}

bool take_kept_saved(name_record* r, const ahead_reading* kept)
{
    r->saved_source = READ_BY_SCAN;
    if (!usable(kept, r->saved_key))
        return false;
    r->saved_reading = kept->reading;
    r->saved_proof = kept->proof;
    r->saved_source = READ_AHEAD;
    return true;
}

// Whether a reading of result may be kept for the names after it: it is
// measured to its end, or nothing is there.
static int keeps(int result)
{
    return result == DEMO_MEASURED || result == DEMO_NO_FILE;
}

void read_saved(const platform_operations* host, name_record* r, ahead_reading* kept,
                unsigned char* block)
{
    long long began = host->clock_ns(host);
    read_demo(host, r->saved, &r->saved_reading, block);
    r->saved_source = READ_BY_SCAN;
    if (!kept)
        return;
    memset(kept, 0, sizeof *kept);
    kept->key = r->saved_key;
    kept->reading = r->saved_reading;
    kept->proof.read_ns = began;
    kept->proof.before = r->saved_reading.id;
    kept->proof.finished = keeps(r->saved_reading.result);
}

// Reads the demo at path into *out, with what the reading rests on; where
// absent counts, a saved demo that is not there is a reading too.
static long long read_ahead_file(const platform_operations* host, const char* path,
                                 demo_read_fn read_fn, void* context, unsigned char* block,
                                 ahead_reading* out, bool* no_descriptors, bool absent_counts)
{
    memset(out, 0, sizeof *out);
    out->proof.read_ns = host->clock_ns(host);
    demo_reading* r = &out->reading;
    int fd = host->open_demo(host, path, &r->id);
    if (fd < 0 && absent_counts && errno == ENOENT) {
        out->key = host->path_key(host, path);
        r->result = DEMO_NO_FILE;
        out->proof.finished = 1;
        return 0;
    }
    if (fd < 0) {
        *no_descriptors = *no_descriptors || fd == PLATFORM_NO_DESCRIPTORS;
        return 0;
    }
    // Up to the size it had when opened, as a read of the scan's own at
    // that moment would end.
    out->key = host->path_key(host, path);
    out->proof.before = r->id;
    out->proof.finished =
        read_open_demo(fd, read_fn, context, block, DEMO_BLOCK_SIZE, r->id.size, r) == 0 &&
        r->result == DEMO_MEASURED;
    host->file_close(host, fd);
    return r->id.size;
}

long long read_ahead_name(const platform_operations* host, name_record* r, demo_read_fn read_fn,
                          void* context, unsigned char* block, bool* no_descriptors)
{
    // A name the scan leaves alone is not read here either.
    if (r->left_alone)
        return 0;
    long long bytes = read_ahead_file(host, r->candidate, read_fn, context, block, &r->ahead,
                                      no_descriptors, false);
    if (r->read_saved_ahead && !*no_descriptors)
        bytes += read_ahead_file(host, r->saved, read_fn, context, block, &r->saved_ahead,
                                 no_descriptors, true);
    return bytes;
}
