#include "sorter/read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/sort_file.h"

long read_ahead_min_names = READ_AHEAD_MIN_NAMES;

// Descriptors the scan may need at once beyond what it holds for the whole
// run (its search and the lock): the two files of a copy across volumes,
// and one to spare. The helpers take only what is left over, so that the
// scan never finds the limit reached because of them.
#define SCAN_DESCRIPTORS 3

// What the scan and the helpers share, under the platform's lock; a wake-up
// tells that the window has room again, or that the helpers must stop.
// Names are counted in the order of the search, from 0. The helpers share
// one search of their own, which yields the names in the scan's order.
static long reached;                      // names the scan has come to
static long long bytes_ahead;             // hinted for names not reached yet
static long slot_name[READ_AHEAD_NAMES];  // the name whose bytes a slot holds
static long long slot_bytes[READ_AHEAD_NAMES];
static bool started, stopping, waiting;
static platform_search search;
static bool searching, have_name, finished;
static long next_name;            // the name in search.name, or the next one to find
static long probed, probed_cold;  // names checked against the cache

// Save names hinted in this run, by hash, one per slot: the numbered
// attempts of a level share one saved demo, which needs hinting once.
#define SAVED_SLOTS 1024
static uint64_t saved_hinted[SAVED_SLOTS];

// Whether the saved demo save_name was hinted already; marks it so.
// Called under lock.
static bool saved_seen(const char* save_name)
{
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a; a clash only skips a hint
    for (const char* c = save_name; *c; c++)
        hash = (hash ^ (unsigned char)*c) * 1099511628211ULL;
    uint64_t& slot = saved_hinted[hash % SAVED_SLOTS];
    bool seen = slot == hash;
    slot = hash;
    return seen;
}

// Hints the demo name and, unless saved_too is false, its saved demo
// save_name. Returns the bytes hinted: 0 when nothing needed it, or also
// when only_uncached finds them in the cache.
static long long prefetch_name(const char* name, const char* save_name, bool saved_too,
                               int only_uncached)
{
    char candidate[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    // A name the scan leaves alone is not opened here either.
    if (platform_join_path(candidate, sizeof candidate, run_settings.demo_dir, name) != 0 ||
        platform_join_path(saved, sizeof saved, run_settings.save_dir, save_name) != 0)
        return 0;
    long long total = 0;
    for (const char* path : {candidate, saved}) {
        if (path == saved && !saved_too)
            break;
        long long got = platform_prefetch_file(path, READ_AHEAD_BYTES, only_uncached);
        if (got == PLATFORM_NO_DESCRIPTORS)
            return got;
        if (got > 0)
            total += got;
    }
    return total;
}

// Takes the next name of the search into name. Returns its number, or -1
// at the end. Called under lock.
static long take_name(char* name)
{
    if (!have_name) {
        if (!searching || platform_ahead_search_next(&search) != 0) {
            if (searching)
                platform_ahead_search_end(&search);
            searching = false;
            finished = true;
            return -1;
        }
    }
    have_name = false;
    memcpy(name, search.name, sizeof search.name);
    return next_name++;
}

static void run_helper()
{
    char name[PLATFORM_NAME_SIZE];
    char save_name[PLATFORM_NAME_SIZE];
    platform_lock();
    while (!stopping && !finished) {
        if (next_name >= reached + READ_AHEAD_NAMES || bytes_ahead >= READ_AHEAD_BYTES) {
            // A full window waits until half of it is read, so that the
            // scan wakes the helpers once per half window, not once a name.
            waiting = true;
            while (waiting)
                platform_wait();
            continue;
        }
        long index = take_name(name);
        if (index < 0 || index < reached)
            continue;  // the scan is there already
        if (make_save_name(save_name, sizeof save_name, name) != 0)
            continue;  // the scan leaves it alone
        bool probing = probed < READ_AHEAD_CACHED_NAMES && probed_cold == 0;
        bool saved_too = !saved_seen(save_name);
        platform_unlock();
        long long bytes = prefetch_name(name, save_name, saved_too, probing);
        platform_lock();
        if (bytes == PLATFORM_NO_DESCRIPTORS) {
            finished = true;  // the limit is near: leave every descriptor to the scan
            continue;
        }
        if (probing) {
            probed++;
            probed_cold += bytes > 0;
            // A collection in the cache gains nothing, and more threads in
            // the process make the scan's own system calls dearer: leave.
            if (probed == READ_AHEAD_CACHED_NAMES && probed_cold == 0)
                finished = true;
        }
        if (index >= reached) {
            slot_name[index % READ_AHEAD_NAMES] = index;
            slot_bytes[index % READ_AHEAD_NAMES] = bytes;
            bytes_ahead += bytes;
        }
    }
    platform_unlock();
}

static void start_helpers()
{
    // Each helper has one file open at a time.
    int cores = platform_cores();
    int count = cores > READ_AHEAD_THREADS ? READ_AHEAD_THREADS : cores;
    int spare = platform_spare_descriptors(SCAN_DESCRIPTORS + count) - SCAN_DESCRIPTORS;
    if (count > spare)
        count = spare;
    std::fill(std::begin(slot_name), std::end(slot_name), -1L);
    memset(saved_hinted, 0, sizeof saved_hinted);
    bytes_ahead = 0;
    // A helper that cannot be had is simply not there.
    for (int i = 0; i < count && platform_thread_start(run_helper) == 0; i++) {
    }
}

void read_ahead_next()
{
    platform_lock();
    // The name the scan comes to now is read now: its bytes are not ahead.
    long slot = reached % READ_AHEAD_NAMES;
    if (slot_name[slot] == reached) {
        bytes_ahead -= slot_bytes[slot];
        slot_name[slot] = -1;
    }
    reached++;
    // The helpers' search starts with the scan, before the scan has moved
    // or deleted anything, so that both count the same names: a search
    // started later would not yield the names already gone.
    // Its own search, and at least one helper, must leave the scan the
    // descriptors it needs.
    if (reached == 1 && read_ahead_min_names >= 0 && platform_prefetch_file &&
        platform_spare_descriptors(SCAN_DESCRIPTORS + 2) >= SCAN_DESCRIPTORS + 2) {
        searching = platform_ahead_search_start(&search, run_settings.demo_dir) == 0;
        have_name = searching;
        finished = !searching;
    }
    if (waiting && next_name <= reached + READ_AHEAD_NAMES / 2 &&
        bytes_ahead <= READ_AHEAD_BYTES / 2) {
        waiting = false;
        platform_wake_all();
    }
    if (!started && searching && reached > read_ahead_min_names) {
        started = true;
        start_helpers();
    }
    platform_unlock();
}

void read_ahead_end()
{
    platform_lock();
    stopping = true;
    waiting = false;
    platform_wake_all();
    platform_unlock();
    platform_thread_join_all();
    platform_lock();
    if (searching)
        platform_ahead_search_end(&search);
    reached = next_name = probed = probed_cold = 0;
    bytes_ahead = 0;
    started = stopping = waiting = searching = have_name = finished = false;
    platform_unlock();
}
