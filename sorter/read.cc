#include "sorter/read.h"

#include <cstring>

#include "demo/demo_reader.h"
#include "sorter/reading_proof.h"

// Whether the reading kept in r stands for the file at path now.
static bool stands(const ahead_reading* r, uint64_t key, const char* path)
{
    return r && r->path == key && reading_stands(path, &r->proof);
}

void read_name(name_record* r, run_state* run, int keep, long number, long passed, int with_write,
               unsigned char* block)
{
    r->reading_source = r->saved_source = READ_BY_SCAN;
    if (r->ahead.path != 0 && stands(&r->ahead, platform.path_key(r->candidate), r->candidate)) {
        r->reading = r->ahead.reading;
        r->reading_source = READ_AHEAD;
    } else {
        read_demo(r->candidate, &r->reading, block);
    }
    const ahead_reading* kept = keep ? saved_cache_get(&run->cache, r->saved_key) : nullptr;
    if (stands(kept, r->saved_key, r->saved)) {
        r->saved_reading = kept->reading;
        r->saved_source = READ_AHEAD;
        return;
    }
    if (with_write) {
        r->saved_source = READ_WITH_WRITE;
        return;
    }
    // Kept, to serve the names after it while it stands.
    ahead_reading own;
    memset(&own, 0, sizeof own);
    own.proof.read_ns = platform.clock_ns();
    read_demo(r->saved, &r->saved_reading, block);
    if (!keep)
        return;
    own.path = r->saved_key;
    own.reading = r->saved_reading;
    own.proof.before = r->saved_reading.id;
    own.proof.finished = r->saved_reading.result == DEMO_MEASURED &&
                         platform.stat_demo(r->saved, &own.proof.after) == 0;
    saved_cache_put(&run->cache, &own, number, passed);
}

// Reads the demo at path into *out, with what the reading rests on.
static long long read_ahead_file(const char* path, long (*read_fn)(int, void*, size_t),
                                 unsigned char* block, ahead_reading* out, bool* no_descriptors)
{
    memset(out, 0, sizeof *out);
    out->proof.read_ns = platform.clock_ns();
    demo_reading* r = &out->reading;
    int fd = platform.open_demo(path, &r->id);
    if (fd < 0) {
        *no_descriptors = *no_descriptors || fd == PLATFORM_NO_DESCRIPTORS;
        return 0;
    }
    // Up to the size it had when opened: had it grown or shrunk since, its
    // identity afterwards would differ.
    out->path = platform.path_key(path);
    out->proof.before = r->id;
    out->proof.after = r->id;
    out->proof.finished = read_open_demo(fd, read_fn, block, DEMO_BLOCK_SIZE, r->id.size, r) == 0 &&
                          r->result == DEMO_MEASURED &&
                          platform.file_identify(fd, &out->proof.after) == 0;
    platform.file_close(fd);
    return r->id.size;
}

long long read_ahead_name(name_record* r, long (*read_fn)(int, void*, size_t), unsigned char* block,
                          bool* no_descriptors)
{
    // A name the scan leaves alone is not read here either.
    if (r->left_alone)
        return 0;
    long long bytes = read_ahead_file(r->candidate, read_fn, block, &r->ahead, no_descriptors);
    if (r->read_saved_ahead && !*no_descriptors)
        bytes += read_ahead_file(r->saved, read_fn, block, &r->saved_ahead, no_descriptors);
    return bytes;
}
