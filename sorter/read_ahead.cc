#include "sorter/read_ahead.h"

long read_ahead_min_names = READ_AHEAD_MIN_NAMES;

#if !PLATFORM_HAS_THREADS

// Without threads the scan reads every file itself, as it always did.
void read_ahead_next() {}
void read_ahead_read_demo(int, const char* path, demo_reading* reading)
{
    read_demo(path, reading);
}
void read_ahead_read_own(int, const char*, demo_reading*) {}
void read_ahead_wrote(const char*) {}
void read_ahead_end() {}

#else

#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/demo_paths.h"
#include "sorter/reading_proof.h"
#include "sorter/saved_readings.h"

// How many helpers run. Each takes a descriptor that the scan can spare:
// the scan may need SCAN_DESCRIPTORS at once beyond what it holds for the
// whole run (the two files of a copy across volumes, and one to spare).
// While reads come from memory they are work for the cores, and more
// helpers would only take turns on them and on the lock: HELPERS_PER_CORE
// for each core, at most HELPERS_FROM_MEMORY. Once reads wait (a disk, a
// share: at least READS_WAITED_FOR_ALL, and one in 8 of those tried, since
// a few reads of files in memory are refused too) all of them run.
// Measured warm on 2 cores: 8 helpers 0.90 of the sequential floor, 24
// 0.99; on 15, 8 helpers 0.73, 24 1.05.
#define SCAN_DESCRIPTORS 3
#define HELPERS_PER_CORE 4
#define HELPERS_FROM_MEMORY 8
#define READS_WAITED_FOR_ALL 8
static_assert(READ_AHEAD_THREADS <= PLATFORM_THREADS, "more helpers than the platform starts");
static_assert(HELPERS_FROM_MEMORY <= READ_AHEAD_THREADS, "more helpers at first than in all");

// The wake-up channels: helpers wait for room in the window, the scan for a
// helper that is reading its name or the saved demo it is about to write.
#define HELPERS_CHANNEL 0
#define SCAN_CHANNEL 1

// The ring of names: the name numbered n (in the order of the search, from
// 0) has slot n % READ_AHEAD_NAMES, whose one atomic tag says whose it is:
// TAG(n, SLOT_HELPER) while a helper reads it, TAG(n, SLOT_DONE) once its
// reading is there. Nothing else of a slot is written while the scan may
// look at it: a helper takes a slot only for a name more than one ahead of
// the scan's.
#define SLOT_HELPER 1
#define SLOT_DONE 2
#define TAG(n, state) ((n)*4 + (state))

// A helper's reading of one file, and what it rests on.
struct ahead_reading {
    uint64_t path;  // hash of the path read
    demo_reading reading;
    reading_proof proof;
};

struct name_slot {
    std::atomic<long> tag;
    ahead_reading candidate;
    ahead_reading saved;  // path 0 when none was there to copy
    long writes;          // the scan's writes as saved was copied
    long long bytes;      // read for this name, its saved demo included
};

static name_slot ring[READ_AHEAD_NAMES];

// Shared with the helpers: the atomics without the lock, the rest under it.
static std::atomic<long> scan_at;           // names the scan has come to
static std::atomic<long> next_name;         // the number of the helpers' next name
static std::atomic<long long> bytes_ahead;  // read for names the scan has not come to
static std::atomic<int> helpers_waiting;
static std::atomic<bool> reads_wait;
static std::atomic<long> reads_tried, reads_waited;
static platform_search search;  // the helpers' own
static bool searching;          // the search is open
static bool have_name;          // search.name is not taken yet
static bool started, stopping, finished, scan_waiting;
static int helpers_wanted, helpers_at_first, helpers_started, helpers_running;
static long scan_writes;  // moves the scan has made; it writes it under lock

// The scan's own: whether this run measures ahead, when it came to its
// first name, its copy of the slot of the name it is at, and whether each
// reading it gave of that name was a helper's.
static bool active;
static long long began_ns;
static ahead_reading at, at_saved;
static long at_writes;
static bool at_valid;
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

// Whether the reading that proof describes stands for the file at path now.
static bool stands(const char* path, const reading_proof* proof)
{
    platform_file_id now;
    return platform.stat_demo(path, &now) == 0 && reading_proof_check(proof, &now) == PROOF_HOLDS;
}

// ---- The helpers ----

// A helper's read: from memory while no read has had to wait.
static long helper_read(int fd, void* buf, size_t size)
{
    if (!reads_wait.load(std::memory_order_relaxed)) {
        long tried = reads_tried.fetch_add(1, std::memory_order_relaxed) + 1;
        long got = platform.file_read_cached(fd, buf, size);
        if (got > 0)
            return got;
        // 0 may mean only that nothing is in memory: file_read says.
        if (got == PLATFORM_WOULD_WAIT) {
            long waited = reads_waited.fetch_add(1, std::memory_order_relaxed) + 1;
            if (waited >= READS_WAITED_FOR_ALL && waited * 8 >= tried)
                reads_wait.store(true, std::memory_order_relaxed);
        }
    }
    return platform.file_read(fd, buf, size);
}

// Reads the demo at path as the scan would into *out, with what the reading
// rests on. Returns the bytes read; sets *no_descriptors when the process
// has none left. Called without the lock.
static long long measure(int me, const char* path, ahead_reading* out, bool* no_descriptors)
{
    memset(out, 0, sizeof *out);
    out->path = hash_path(path);
    out->proof.read_ns = platform.clock_ns();
    int fd = platform.open_demo(path, &out->reading.id);
    if (fd < 0) {
        *no_descriptors = *no_descriptors || fd == PLATFORM_NO_DESCRIPTORS;
        return 0;
    }
    // Up to the size it had when opened: had it grown or shrunk since, its
    // identity afterwards would differ.
    demo_reading* r = &out->reading;
    out->proof.before = r->id;
    out->proof.after = r->id;
    out->proof.finished =
        read_open_demo(fd, helper_read, blocks[me], DEMO_BLOCK_SIZE, r->id.size, r) == 0 &&
        r->result == DEMO_MEASURED && platform.file_identify(fd, &out->proof.after) == 0;
    platform.file_close(fd);
    return r->id.size;
}

// Takes the next name of the helpers' search into name. Returns its number,
// or -1 at the end. Called under lock.
static long take_name(char* name)
{
    if (!have_name && (!searching || platform.search_next(&search) != 0))
        return -1;
    have_name = false;
    // A name the host could only approximate is not read (the scan does not).
    if (search.exact)
        memcpy(name, search.name, sizeof search.name);
    else
        name[0] = '\0';
    return next_name++;
}

// Takes the slot of name n for this helper, unless the scan has come to
// the name. The scan stores where it is and then looks at the slot; a
// helper marks the slot and then looks where the scan is; in one order of
// both (sequentially consistent), so that one of the two sees the other.
// Returns the slot, or null. Called under lock.
static name_slot* claim_slot(long n)
{
    name_slot* slot = &ring[n % READ_AHEAD_NAMES];
    slot->tag.store(TAG(n, SLOT_HELPER));
    if (n >= scan_at.load())
        return slot;
    slot->tag.store(0);
    if (scan_waiting)
        platform_wake_all(SCAN_CHANNEL);
    return nullptr;
}

// Whether a helper must wait for the scan to move on: the slot of the name
// the scan is at stays its own, and no name is started once the bytes are
// read ahead. Called under lock.
static bool window_full()
{
    return next_name + 1 >= scan_at + READ_AHEAD_NAMES || bytes_ahead >= READ_AHEAD_BYTES;
}

static void run_helper();

// Starts helpers up to as many as there should be now. Called under lock.
static void start_more()
{
    int should = reads_wait ? helpers_wanted : helpers_at_first;
    while (helpers_started < should && !stopping) {
        if (platform_thread_start(run_helper) != 0) {
            helpers_wanted = helpers_started;  // one that cannot be had is not there
            break;
        }
        helpers_started++;
    }
}

// Reads the candidate of name n and, unless a reading of it is there or
// under way, its saved demo; puts what it read, or the saved demo's
// reading it found, in the name's slot. Called under lock, which it gives
// back while it reads.
static void read_name(int me, long n, const char* name)
{
    name_slot* slot = claim_slot(n);
    if (!slot)
        return;
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    // A name the scan leaves alone is not read here either.
    bool paths = name[0] && make_demo_paths(name, candidate, save_name, saved) == 0;
    uint64_t saved_path = paths ? hash_path(saved) : 0;
    bool read_saved = paths && saved_claim(saved_path, n, scan_at.load() - 1);
    const saved_reading* found = paths && !read_saved ? saved_find(saved_path, n) : nullptr;
    memset(&slot->saved, 0, sizeof slot->saved);
    if (found && !found->busy) {
        slot->saved.path = saved_path;
        slot->saved.reading = found->reading;
        slot->saved.proof = found->proof;
        slot->writes = scan_writes;
    }
    platform_unlock();
    bool no_descriptors = false;
    long long bytes = 0;
    if (paths)
        bytes += measure(me, candidate, &slot->candidate, &no_descriptors);
    else
        memset(&slot->candidate, 0, sizeof slot->candidate);
    if (read_saved)
        bytes += measure(me, saved, &slot->saved, &no_descriptors);
    platform_lock();
    if (read_saved) {
        saved_fill(saved_path, &slot->saved.reading, &slot->saved.proof);
        slot->writes = scan_writes;
    }
    if (no_descriptors)
        finished = true;  // every descriptor left is the scan's
    slot->bytes = bytes;
    bytes_ahead += bytes;
    slot->tag.store(TAG(n, SLOT_DONE));
    if (scan_waiting)
        platform_wake_all(SCAN_CHANNEL);
}

static void run_helper()
{
    char name[PLATFORM_NAME_SIZE];
    platform_lock();
    int me = helpers_running++;
    // The first helper starts the others, so that the scan does not wait.
    if (me == 0)
        start_more();
    while (!stopping && !finished) {
        if (helpers_started < helpers_wanted && reads_wait)
            start_more();
        if (window_full()) {
            // A full window waits until half of it is read, so that the
            // scan wakes the helpers once per half window, not once a name.
            helpers_waiting++;
            platform_wait(HELPERS_CHANNEL);
            helpers_waiting--;
            continue;
        }
        long n = take_name(name);
        if (n < 0)
            finished = true;
        else if (n >= scan_at)  // else the scan is there already
            read_name(me, n, name);
    }
    platform_unlock();
}

// ---- The scan's side ----

// Opens the helpers' search as the scan comes to its first name, before it
// has moved or deleted anything, so that both searches yield the same
// names; only when the scan can spare the descriptors of at least one
// helper and the search.
static void begin_run()
{
    if (platform_spare_descriptors(SCAN_DESCRIPTORS + 2) < SCAN_DESCRIPTORS + 2)
        return;
    began_ns = platform.clock_ns();
    searching = platform.search_start(&search, run_settings.demo_dir) == 0;
    have_name = searching;
    active = searching;
}

static void start_helpers()
{
    started = true;
    int spare = platform_spare_descriptors(SCAN_DESCRIPTORS + READ_AHEAD_THREADS);
    helpers_wanted = spare - SCAN_DESCRIPTORS;
    if (helpers_wanted > READ_AHEAD_THREADS)
        helpers_wanted = READ_AHEAD_THREADS;
    helpers_at_first = HELPERS_PER_CORE * platform_cores();
    if (helpers_at_first > HELPERS_FROM_MEMORY)
        helpers_at_first = HELPERS_FROM_MEMORY;
    if (helpers_at_first > helpers_wanted)
        helpers_at_first = helpers_wanted;
    platform_lock();
    if (helpers_wanted > 0 && platform_thread_start(run_helper) == 0)
        helpers_started = 1;
    platform_unlock();
}

// Takes the helper's reading of name n as the scan comes to it, waiting
// while a helper is at it.
static void take_slot(long n)
{
    name_slot* slot = &ring[n % READ_AHEAD_NAMES];
    long tag = slot->tag.load();
    if (tag == TAG(n, SLOT_HELPER)) {
        platform_lock();
        while (slot->tag.load() == TAG(n, SLOT_HELPER)) {
            scan_waiting = true;
            platform_wait(SCAN_CHANNEL);
            scan_waiting = false;
        }
        platform_unlock();
        tag = slot->tag.load();
    }
    if (tag == TAG(n, SLOT_DONE)) {
        at = slot->candidate;
        at_saved = slot->saved;
        at_writes = slot->writes;
        at_valid = true;
        bytes_ahead -= slot->bytes;
    }
}

void read_ahead_next()
{
    if (read_ahead_min_names < 0)
        return;
    long n = scan_at.load();
    if (n == 0)
        begin_run();
    scan_at.store(n + 1);
    at_valid = false;
    borrowed[READ_AHEAD_CANDIDATE] = borrowed[READ_AHEAD_SAVED] = false;
    if (!active)
        return;
    // Only helpers fill the ring: before they start, it stays untouched.
    if (started)
        take_slot(n);
    if (!started && n >= read_ahead_min_names &&
        (read_ahead_min_names == 0 || platform.clock_ns() - began_ns >= READ_AHEAD_MIN_NS))
        start_helpers();
    if (helpers_waiting > 0 && next_name <= n + 1 + READ_AHEAD_NAMES / 2 &&
        bytes_ahead <= READ_AHEAD_BYTES / 2) {
        platform_lock();
        platform_wake_all(HELPERS_CHANNEL);
        platform_unlock();
    }
}

// The reading of the saved demo path in the table, once no helper is at
// it, into *out. Returns whether there is one; when there is none, the
// scan claims path (*claimed) unless the table has no room, so that no
// helper opens it before the scan is done with this name.
static bool find_saved(uint64_t path, ahead_reading* out, bool* claimed)
{
    long n = scan_at.load() - 1;
    platform_lock();
    const saved_reading* s;
    while ((s = saved_find(path, n)) && s->busy) {
        scan_waiting = true;
        platform_wait(SCAN_CHANNEL);
        scan_waiting = false;
    }
    if (s) {
        out->reading = s->reading;
        out->proof = s->proof;
    }
    *claimed = !s && saved_claim(path, n, n);
    platform_unlock();
    return s != nullptr;
}

// The scan's own reading of the saved demo path, which serves the names
// after it that share it as a helper's would.
static void read_saved_itself(const char* path, uint64_t hash, bool claimed, demo_reading* reading)
{
    reading_proof proof;
    memset(&proof, 0, sizeof proof);
    proof.read_ns = platform.clock_ns();
    read_demo(path, reading);
    proof.before = reading->id;
    proof.finished =
        reading->result == DEMO_MEASURED && platform.stat_demo(path, &proof.after) == 0;
    platform_lock();
    if (claimed)
        saved_fill(hash, reading, &proof);
    else
        saved_offer(hash, reading, &proof);
    platform_unlock();
}

void read_ahead_read_demo(int which, const char* path, demo_reading* reading)
{
    borrowed[which] = false;
    if (!active) {
        read_demo(path, reading);
        return;
    }
    uint64_t hash = hash_path(path);
    if (which == READ_AHEAD_CANDIDATE) {
        borrowed[which] = at_valid && at.path == hash && stands(path, &at.proof);
        if (borrowed[which])
            *reading = at.reading;
        else
            read_demo(path, reading);
        return;
    }
    // The copy in the name's slot, taken while the table held the reading,
    // serves without the lock unless the scan has moved a demo since: until
    // then the table holds it, so no helper opens the saved demo.
    if (at_valid && at_saved.path == hash && at_writes == scan_writes) {
        borrowed[which] = stands(path, &at_saved.proof);
        if (borrowed[which])
            *reading = at_saved.reading;
        else
            read_saved_itself(path, hash, false, reading);
        return;
    }
    ahead_reading saved;
    bool claimed = false;
    borrowed[which] = find_saved(hash, &saved, &claimed) && stands(path, &saved.proof);
    if (borrowed[which])
        *reading = saved.reading;
    else
        read_saved_itself(path, hash, claimed, reading);
}

void read_ahead_read_own(int which, const char* path, demo_reading* reading)
{
    if (!borrowed[which])
        return;
    borrowed[which] = false;
    read_demo(path, reading);
}

void read_ahead_wrote(const char* saved)
{
    if (!active)
        return;
    platform_lock();
    saved_drop(hash_path(saved));
    scan_writes++;
    platform_unlock();
}

void read_ahead_end()
{
    platform_lock();
    stopping = true;
    platform_wake_all(HELPERS_CHANNEL);
    platform_unlock();
    platform_thread_join_all();
    if (searching)
        platform_search_end(&search);
    // Only what helpers used, so that a run without them touches none.
    if (started) {
        for (name_slot& slot : ring) {
            slot.tag = 0;
            memset(&slot.candidate, 0, sizeof slot.candidate);
            memset(&slot.saved, 0, sizeof slot.saved);
            slot.writes = 0;
            slot.bytes = 0;
        }
    }
    saved_clear();
    scan_at = 0;
    next_name = 0;
    bytes_ahead = 0;
    helpers_waiting = 0;
    reads_wait = false;
    reads_tried = reads_waited = 0;
    searching = have_name = started = stopping = finished = scan_waiting = false;
    helpers_wanted = helpers_at_first = helpers_started = helpers_running = 0;
    scan_writes = 0;
    active = at_valid = false;
    borrowed[READ_AHEAD_CANDIDATE] = borrowed[READ_AHEAD_SAVED] = false;
}

#endif
