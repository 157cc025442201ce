#include "sorter/read.h"

#include <cstring>

#include "sorter/reading_proof.h"

// Whether the reading kept in r, of the path whose key is key, stands for
// the file at path now.
static bool stands(const platform_operations* host, const ahead_reading* r, uint64_t key,
                   const char* path)
{
    return r && r->key == key && reading_stands(host, path, &r->proof);
}

void read_candidate(const platform_operations* host, name_record* r, unsigned char* block)
{
    if (r->ahead.key != 0 &&
        stands(host, &r->ahead, host->path_key(host, r->candidate), r->candidate))
        r->reading = r->ahead.reading;
    else
        read_demo(host, r->candidate, &r->reading, block);
}

bool take_kept_saved(const platform_operations* host, name_record* r, const ahead_reading* kept)
{
    r->saved_source = READ_BY_SCAN;
    if (!stands(host, kept, r->saved_key, r->saved))
        return false;
    r->saved_reading = kept->reading;
    r->saved_source = READ_AHEAD;
    return true;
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
    kept->proof.finished = r->saved_reading.result == DEMO_MEASURED &&
                           host->stat_demo(host, r->saved, &kept->proof.after) == 0;
}

// Reads the demo at path into *out, with what the reading rests on.
static long long read_ahead_file(const platform_operations* host, const char* path,
                                 demo_read_fn read_fn, void* context, unsigned char* block,
                                 ahead_reading* out, bool* no_descriptors)
{
    memset(out, 0, sizeof *out);
    out->proof.read_ns = host->clock_ns(host);
    demo_reading* r = &out->reading;
    int fd = host->open_demo(host, path, &r->id);
    if (fd < 0) {
        *no_descriptors = *no_descriptors || fd == PLATFORM_NO_DESCRIPTORS;
        return 0;
    }
    // Up to the size it had when opened: had it grown or shrunk since, its
    // identity afterwards would differ.
    out->key = host->path_key(host, path);
    out->proof.before = r->id;
    out->proof.after = r->id;
    out->proof.finished =
        read_open_demo(fd, read_fn, context, block, DEMO_BLOCK_SIZE, r->id.size, r) == 0 &&
        r->result == DEMO_MEASURED && host->file_identify(host, fd, &out->proof.after) == 0;
    host->file_close(host, fd);
    return r->id.size;
}

long long read_ahead_name(const platform_operations* host, name_record* r, demo_read_fn read_fn,
                          void* context, unsigned char* block, bool* no_descriptors)
{
    // A name the scan leaves alone is not read here either.
    if (r->left_alone)
        return 0;
    long long bytes =
        read_ahead_file(host, r->candidate, read_fn, context, block, &r->ahead, no_descriptors);
    if (r->read_saved_ahead && !*no_descriptors)
        bytes += read_ahead_file(host, r->saved, read_fn, context, block, &r->saved_ahead,
                                 no_descriptors);
    return bytes;
}
