#include "sorter/read_ahead.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/sort_file.h"

long read_ahead_min_names = READ_AHEAD_MIN_NAMES;

// Descriptors the scan may need at once beyond what it holds for the whole
// run (its search and the lock): the two files of a copy across volumes,
// and one to spare. The helpers take only what is left over, so that the
// scan never finds the limit reached because of them.
#define SCAN_DESCRIPTORS 3

// The wake-up channels: helpers wait for room in the window, the scan for a
// reading in progress or for a file a helper has open.
#define HELPERS_CHANNEL 0
#define SCAN_CHANNEL 1

// Helpers at first for each core, and at most: reads from memory are work
// for the cores, and more helpers would only take turns on them and on the
// lock. Reads that have to wait (a disk, a share) bring all of them: at
// least 8, and one in 8 of those tried, since a few reads of files in
// memory are refused too (a page another reader holds). Measured warm on 2
// cores: 8 helpers 0.90 of the sequential floor, 24 0.99; on 15, 8 helpers
// 0.73, 24 1.05.
#define HELPERS_PER_CORE 4
#define HELPERS_FROM_MEMORY 8
#define READS_WAITED_FOR_ALL 8

#define READING_BUSY 1
#define READING_DONE 2

// One reading and what it takes to trust it. Records of an earlier run (a
// test may run many) count as empty: each carries the run it belongs to.
struct ahead_reading {
    long run;
    int state;
    int valid;      // measured, and the file the same after as before
    uint64_t hash;  // of the path read
    demo_reading reading;
    long long read_ns;  // when the read began
    long seen_writes;   // the scan's writes done before it began
};

// One name of the window, by its number in the search: its candidate, and
// its saved demo as its helper read it or found it read.
struct ahead_slot {
    long run;
    long index;
    ahead_reading candidate;
    ahead_reading saved;
    long long bytes;  // read for this name
};

// Saved demos by path: the numbered attempts of a level share one, which is
// read once for them all as long as it is provably the same. A path has the
// first of a few slots from its hash on that is free or its own; where all
// hold other paths, a clash only costs a reading.
#define SAVED_SLOTS 1024
#define SAVED_PROBES 8

// The scan's writes are numbered from 1; the last one to each path is kept
// by hash, where a clash only refuses a reading more.
#define WRITE_SLOTS 1024
struct write_record {
    long run;
    long number;
};

// What the scan and the helpers share, under the platform's lock but for
// the atomics, which the scan reads and writes without it as it moves from
// name to name. Names are counted in the order of the search, from 0. The
// helpers share one search of their own, which yields the names in the
// scan's order.
static long run;                   // the number of this run
static bool active;                // readings are kept this run
static std::atomic<long> reached;  // names the scan has come to
static std::atomic<long long> bytes_ahead;
static ahead_slot slots[READ_AHEAD_NAMES];
// A slot's name number plus one once both its readings are done, else 0:
// until then the scan takes the lock to look at it.
static std::atomic<long> published[READ_AHEAD_NAMES];
static ahead_reading saved_readings[SAVED_SLOTS];
static write_record last_write[WRITE_SLOTS];
static long scan_writes;
static uint64_t writing[2];                     // paths the scan is writing now
static uint64_t open_path[READ_AHEAD_THREADS];  // what each helper has open
static bool started, stopping, finished, scan_waiting;
static int helpers_wanted, helpers_started, helpers_running;
static int helpers_at_first;
static std::atomic<bool> reads_wait;  // enough reads have waited: all helpers
static std::atomic<long> reads_tried, reads_waited;
static std::atomic<int> helpers_waiting;
static platform_search search;
static bool searching, have_name;
static long long scan_began_ns;      // when the scan came to its first name
static std::atomic<long> next_name;  // the name in search.name, or the next one to find
// The scan's copy of the slot of the name it is at, taken as it comes to it,
// and whether its bytes were taken off bytes_ahead then.
static ahead_slot at_slot;
static bool at_slot_counted;
// Whether the reading last given of each file of the name is a helper's.
static bool borrowed[2];

// Each helper reads into a block of its own; only the pages it fills count.
static unsigned char blocks[READ_AHEAD_THREADS][DEMO_BLOCK_SIZE];

// FNV-1a; never 0, which stands for no path.
static uint64_t hash_path(const char* path)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const char* c = path; *c; c++)
        hash = (hash ^ (unsigned char)*c) * 1099511628211ULL;
    return hash ? hash : 1;
}

// The slot of the saved demo at hash: its own, or a free one, or else the
// first, where another path gives way. Called under lock.
static ahead_reading* saved_slot(uint64_t hash)
{
    ahead_reading* free_slot = nullptr;
    for (int i = 0; i < SAVED_PROBES; i++) {
        ahead_reading* r = &saved_readings[(hash + (uint64_t)i) % SAVED_SLOTS];
        bool current = r->run == run && r->state != 0;
        if (current && r->hash == hash)
            return r;
        if (!current && !free_slot)
            free_slot = r;
    }
    return free_slot ? free_slot : &saved_readings[hash % SAVED_SLOTS];
}

static long long last_change(const platform_file_id* id)
{
    return id->changed_ns > id->modified_ns ? id->changed_ns : id->modified_ns;
}

static bool written_since(const ahead_reading* r)
{
    const write_record* written = &last_write[r->hash % WRITE_SLOTS];
    return written->run == run && written->number > r->seen_writes;
}

static int same_file(const platform_file_id* a, const platform_file_id* b)
{
    return a->device == b->device && a->inode == b->inode && a->size == b->size &&
           a->modified_ns == b->modified_ns && a->changed_ns == b->changed_ns;
}

// Whether a reading may stand for the file at its path now: the file was
// measured unchanged, the scan has not written there since, and its time
// stamps lie so far before the read that a change after it would show.
static bool trusted(const ahead_reading* r, const platform_file_id* now)
{
    return r->valid && r->reading.result == DEMO_MEASURED &&
           last_change(&r->reading.id) < r->read_ns - READ_AHEAD_RACY_NS && !written_since(r) &&
           same_file(&r->reading.id, now);
}

// Takes the next name of the helpers' search into name. Returns its number,
// or -1 at the end. Called under lock.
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

// A helper's read: from memory while no read has had to wait.
static long helper_read(int fd, void* buf, size_t size)
{
    if (!reads_wait.load(std::memory_order_relaxed)) {
        long tried = reads_tried.fetch_add(1, std::memory_order_relaxed) + 1;
        long got = platform_ahead_read_cached(fd, buf, size);
        if (got > 0)
            return got;
        // 0 may mean only that nothing is in memory: read(2) says.
        if (got == PLATFORM_WOULD_WAIT) {
            long waited = reads_waited.fetch_add(1, std::memory_order_relaxed) + 1;
            if (waited >= READS_WAITED_FOR_ALL && waited * 8 >= tried)
                reads_wait.store(true, std::memory_order_relaxed);
        }
    }
    return platform_ahead_read(fd, buf, size);
}

// Reads the demo at path (hash) as the scan would into *out, with the lock
// given back meanwhile. Returns the bytes read. Called under lock.
static long long measure(int me, const char* path, uint64_t hash, ahead_reading* out)
{
    ahead_reading r;
    memset(&r, 0, sizeof r);
    r.run = run;
    r.state = READING_DONE;
    r.hash = hash;
    if (hash == writing[0] || hash == writing[1]) {
        *out = r;  // the scan is moving or deleting it right now
        return 0;
    }
    r.seen_writes = scan_writes;
    open_path[me] = hash;
    platform_unlock();
    r.read_ns = platform_clock_ns();
    int fd = platform_ahead_open_demo(path, &r.reading.id);
    if (fd >= 0) {
        // Up to the size it had when opened: had it grown or shrunk since,
        // its identity afterwards would differ.
        platform_file_id after;
        r.valid = read_open_demo(fd, helper_read, blocks[me], DEMO_BLOCK_SIZE, r.reading.id.size,
                                 &r.reading) == 0 &&
                  r.reading.result == DEMO_MEASURED && platform_ahead_identify(fd, &after) == 0 &&
                  same_file(&r.reading.id, &after);
        platform_ahead_close(fd);
    }
    platform_lock();
    open_path[me] = 0;
    if (fd == PLATFORM_NO_DESCRIPTORS)
        finished = true;  // the limit is near: every descriptor left is the scan's
    *out = r;
    if (scan_waiting)
        platform_wake_all(SCAN_CHANNEL);
    return fd >= 0 ? r.reading.id.size : 0;
}

// Measures the candidate of the name in slot, and its saved demo unless
// another name's reading of it serves. Called under lock.
static void measure_name(int me, ahead_slot* slot, const char* name)
{
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    // A name the scan leaves alone is not read here either.
    if (make_demo_paths(name, candidate, save_name, saved) != 0) {
        slot->candidate.state = READING_DONE;
        published[slot->index % READ_AHEAD_NAMES].store(slot->index + 1, std::memory_order_release);
        return;
    }
    slot->candidate.hash = hash_path(candidate);
    slot->candidate.state = READING_BUSY;
    uint64_t saved_hash = hash_path(saved);
    ahead_reading* shared = saved_slot(saved_hash);
    // A reading of it there already serves, unless the scan has written it
    // since, or it was too fresh to trust and would not be now. One under
    // way serves once done: the scan looks there then.
    bool current = shared->run == run && shared->state != 0;
    bool busy = current && shared->state == READING_BUSY;
    bool mine = current && shared->hash == saved_hash;
    long long changed = last_change(&shared->reading.id);
    bool serves =
        mine && (busy || (!written_since(shared) &&
                          (!shared->valid || changed < shared->read_ns - READ_AHEAD_RACY_NS ||
                           changed >= platform_clock_ns() - READ_AHEAD_RACY_NS)));
    if (serves && !busy)
        slot->saved = *shared;
    // Another path's reading under way keeps its place in the table.
    bool share = !busy;
    if (!serves && share) {
        shared->run = run;
        shared->state = READING_BUSY;
        shared->hash = saved_hash;
    }
    long long bytes = measure(me, candidate, slot->candidate.hash, &slot->candidate);
    if (!serves) {
        slot->saved.state = READING_BUSY;
        slot->saved.hash = saved_hash;
        bytes += measure(me, saved, saved_hash, &slot->saved);
        if (share)
            *shared = slot->saved;
    }
    if (slot->index >= reached) {
        slot->bytes = bytes;
        bytes_ahead += bytes;
    }
    published[slot->index % READ_AHEAD_NAMES].store(slot->index + 1, std::memory_order_release);
}

static void run_helper();

// Starts helpers up to as many as there should be now. Called under lock,
// by one helper at a time.
static void start_more()
{
    int should = reads_wait.load() ? helpers_wanted : helpers_at_first;
    while (helpers_started < should && !stopping) {
        if (platform_thread_start(run_helper) != 0) {
            helpers_wanted = helpers_started;  // one that cannot be had is not there
            break;
        }
        helpers_started++;
    }
}

static void run_helper()
{
    char name[PLATFORM_NAME_SIZE];
    platform_lock();
    int me = helpers_running++;
    // The first helper clears the table of saved demos, all of it, so that
    // a run's memory is the same whatever the size of the collection; and
    // it starts the others, so that the scan does not wait for them.
    if (me == 0) {
        memset(saved_readings, 0, sizeof saved_readings);
        start_more();
    }
    while (!stopping && !finished) {
        if (helpers_started < helpers_wanted && reads_wait.load(std::memory_order_relaxed))
            start_more();
        // The slot of the name the scan is at stays its own.
        if (next_name + 1 >= reached + READ_AHEAD_NAMES || bytes_ahead >= READ_AHEAD_BYTES) {
            // A full window waits until half of it is read, so that the
            // scan wakes the helpers once per half window, not once a name.
            helpers_waiting++;
            platform_wait(HELPERS_CHANNEL);
            helpers_waiting--;
            continue;
        }
        long index = take_name(name);
        if (index < 0 || index < reached)
            continue;  // the scan is there already
        ahead_slot* slot = &slots[index % READ_AHEAD_NAMES];
        published[index % READ_AHEAD_NAMES].store(0, std::memory_order_relaxed);
        memset(slot, 0, sizeof *slot);
        slot->run = run;
        slot->index = index;
        slot->candidate.run = run;
        slot->candidate.state = READING_BUSY;
        measure_name(me, slot, name);
    }
    platform_unlock();
}

static void start_helpers()
{
    int spare = platform_spare_descriptors(SCAN_DESCRIPTORS + READ_AHEAD_THREADS);
    helpers_wanted = spare - SCAN_DESCRIPTORS;
    if (helpers_wanted > READ_AHEAD_THREADS)
        helpers_wanted = READ_AHEAD_THREADS;
    helpers_at_first = HELPERS_PER_CORE * platform_cores();
    if (helpers_at_first > HELPERS_FROM_MEMORY)
        helpers_at_first = HELPERS_FROM_MEMORY;
    if (helpers_at_first > helpers_wanted)
        helpers_at_first = helpers_wanted;
    reads_wait = !platform_ahead_read_cached;
    if (helpers_wanted > 0 && platform_thread_start(run_helper) == 0)
        helpers_started = 1;
}

void read_ahead_next()
{
    if (read_ahead_min_names < 0 || !platform_ahead_open_demo)
        return;
    // The name the scan comes to now is read now: its bytes are not ahead.
    long index = reached.fetch_add(1, std::memory_order_acq_rel);
    long at = index % READ_AHEAD_NAMES;
    at_slot.run = 0;
    at_slot_counted = false;
    if (active && published[at].load(std::memory_order_acquire) == index + 1) {
        at_slot = slots[at];
        bytes_ahead -= at_slot.bytes;
        at_slot_counted = true;
    }
    if (active && helpers_waiting.load() > 0 && next_name <= index + 1 + READ_AHEAD_NAMES / 2 &&
        bytes_ahead <= READ_AHEAD_BYTES / 2)
        platform_wake_all(HELPERS_CHANNEL);
    if (index != 0 && (started || index < read_ahead_min_names || !searching))
        return;
    if (index != 0 && read_ahead_min_names > 0 &&
        platform_clock_ns() - scan_began_ns < READ_AHEAD_MIN_NS)
        return;
    platform_lock();
    // The helpers' search starts with the scan, before the scan has moved
    // or deleted anything, so that both count the same names: a search
    // started later would not yield the names already gone. It and at
    // least one helper must leave the scan the descriptors it needs.
    if (index == 0 && platform_spare_descriptors(SCAN_DESCRIPTORS + 2) >= SCAN_DESCRIPTORS + 2) {
        run++;
        scan_began_ns = platform_clock_ns();
        searching = platform_ahead_search_start(&search, run_settings.demo_dir) == 0;
        have_name = searching;
        finished = !searching;
        active = searching;
    }
    if (!started && searching && index >= read_ahead_min_names) {
        started = true;
        start_helpers();
    }
    platform_unlock();
}

// Waits, under lock, while the reading r of hash is under way.
static void wait_for(const ahead_reading* r, uint64_t hash)
{
    while (r->run == run && r->state == READING_BUSY && r->hash == hash && !stopping) {
        scan_waiting = true;
        platform_wait(SCAN_CHANNEL);
        scan_waiting = false;
    }
}

// The scan's own reading of the demo at path (hash).
static void read_itself(int which, const char* path, uint64_t hash, demo_reading* reading)
{
    long seen = scan_writes;
    long long read_ns = platform_clock_ns();
    read_demo(path, reading);
    // The scan's own reading of a saved demo serves the names after it as
    // well as a helper's would.
    if (which == READ_AHEAD_SAVED && reading->result == DEMO_MEASURED) {
        platform_lock();
        ahead_reading* shared = saved_slot(hash);
        if (!(shared->run == run && shared->state == READING_BUSY)) {
            shared->run = run;
            shared->state = READING_DONE;
            shared->valid = 1;
            shared->hash = hash;
            shared->reading = *reading;
            shared->read_ns = read_ns;
            shared->seen_writes = seen;
        }
        platform_unlock();
    }
}

void read_ahead_read_own(int which, const char* path, demo_reading* reading)
{
    if (!borrowed[which])
        return;
    borrowed[which] = false;
    read_itself(which, path, hash_path(path), reading);
}

void read_ahead_read_demo(int which, const char* path, demo_reading* reading)
{
    borrowed[which] = false;
    if (!active) {
        read_demo(path, reading);
        return;
    }
    uint64_t hash = hash_path(path);
    long index = reached - 1;
    // The copy taken as the scan came to the name serves without the lock
    // when it is done; else the helper's is awaited, or the table's.
    ahead_reading r = which == READ_AHEAD_CANDIDATE ? at_slot.candidate : at_slot.saved;
    if (at_slot.run != run || at_slot.index != index || r.hash != hash || r.state != READING_DONE ||
        !r.valid) {
        platform_lock();
        ahead_slot* slot = &slots[index % READ_AHEAD_NAMES];
        ahead_reading* source = nullptr;
        if (slot->run == run && slot->index == index)
            source = which == READ_AHEAD_CANDIDATE ? &slot->candidate : &slot->saved;
        if (source)
            wait_for(source, hash);
        if (source && !at_slot_counted) {
            bytes_ahead -= slot->bytes;
            slot->bytes = 0;
            at_slot_counted = true;
        }
        if (source && source->run == run && source->state == READING_DONE && source->hash == hash &&
            source->valid) {
            r = *source;
        } else if (which == READ_AHEAD_SAVED) {
            ahead_reading* shared = saved_slot(hash);
            wait_for(shared, hash);
            r = *shared;
        }
        platform_unlock();
    }
    // Only the scan writes what the trust looks at besides the copy.
    platform_file_id now;
    if (r.run == run && r.state == READING_DONE && r.hash == hash && r.valid &&
        platform_stat_demo(path, &now) == 0 && trusted(&r, &now)) {
        *reading = r.reading;
        borrowed[which] = true;
        return;
    }
    read_itself(which, path, hash, reading);
}

void read_ahead_begin_write(const char* path, const char* other)
{
    if (!active)
        return;
    platform_lock();
    writing[0] = hash_path(path);
    writing[1] = other ? hash_path(other) : 0;
    for (;;) {
        bool open = false;
        for (uint64_t helper_path : open_path)
            open |= helper_path != 0 && (helper_path == writing[0] || helper_path == writing[1]);
        if (!open)
            break;
        scan_waiting = true;
        platform_wait(SCAN_CHANNEL);
        scan_waiting = false;
    }
    platform_unlock();
}

void read_ahead_end_write()
{
    if (!active)
        return;
    platform_lock();
    scan_writes++;
    for (uint64_t& hash : writing) {
        if (hash != 0)
            last_write[hash % WRITE_SLOTS] = {run, scan_writes};
        hash = 0;
    }
    platform_unlock();
}

void read_ahead_end()
{
    platform_lock();
    stopping = true;
    platform_wake_all(HELPERS_CHANNEL);
    platform_unlock();
    platform_thread_join_all();
    platform_lock();
    if (searching)
        platform_ahead_search_end(&search);
    reached = 0;
    next_name = 0;
    scan_writes = 0;
    bytes_ahead = 0;
    helpers_wanted = helpers_started = helpers_running = helpers_at_first = 0;
    reads_wait = false;
    reads_tried = reads_waited = 0;
    helpers_waiting = 0;
    started = stopping = finished = scan_waiting = searching = have_name = active = false;
    borrowed[0] = borrowed[1] = false;
    platform_unlock();
}
