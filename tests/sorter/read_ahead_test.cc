// Measuring ahead, in process: whole scans with the helpers off, on from
// the first name, with their readings trusted or not, and with their own
// operations failing give the same output and tree; the helpers read only
// what the scan would, within the window of names and bytes, and never
// hold a path that the scan moves or deletes; and a file that changes
// behind their back is read anew by the scan. The stand-ins tell the
// helpers' calls from the scan's by the thread: the scan runs on the
// test's own.
#include "sorter/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/saved_readings.h"
#include "tests/demo_builder.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;

const long long HOUR_NS = 3600LL * 1000000000;

enum mode {
    OFF,
    ON,              // files made a moment ago: no reading is trusted
    TRUSTED,         // the clock an hour later: every reading is
    SEARCH_FAILS,    // the helpers' own search
    OPENS_FAIL,      // every open of theirs
    READS_FAIL,      // every second read of theirs
    IDENTITY_FAILS,  // their look at a file after reading it
    SOME_WAIT,       // as TRUSTED, with every second read from memory refused
};

// What the stand-ins saw; the scan and the helpers both write it.
std::mutex seen_lock;
std::thread::id scan_thread;
std::vector<std::string> scan_opened;  // by the scan, in order
std::vector<std::string> ahead_opened;
std::vector<long> ahead_lead;            // name read by a helper minus the scan's name then
std::map<int, std::string> helper_open;  // the helpers' descriptors and their paths
std::map<long, long long> ahead_bytes;   // bytes the helpers read of each name
long long most_bytes_ahead = 0;          // of names past the scan's, at any time
std::vector<std::string> written_while_open;
std::string scanned_dir;
std::map<std::string, long> search_order;  // name by its place in the search
std::atomic<long> scan_names{0};           // the last name the scan came to
std::atomic<long> ahead_reads{0};
std::atomic<long> cached_reads{0};
std::atomic<int> searches_after_hold{0};
long long clock_shift = 0;
std::function<void()> scan_pause;  // called before each of the scan's stats and opens, unless empty

bool on_scan_thread()
{
    return std::this_thread::get_id() == scan_thread;
}

// The place in the search of the name whose candidate is at path, or -1.
// Called under seen_lock.
long place_of(const std::string& path)
{
    size_t cut = scanned_dir.size() + 1;
    if (path.compare(0, cut, scanned_dir + PLATFORM_SEPARATOR) != 0)
        return -1;
    auto found = search_order.find(path.substr(cut));
    return found == search_order.end() ? -1 : found->second;
}

// Notes the name the scan has come to, from a path it looks at. Called
// under seen_lock.
void note_scan_at(const std::string& path)
{
    long place = place_of(path);
    if (place > scan_names)
        scan_names = place;
}

int recording_open(const char* path, platform_file_id* id)
{
    if (scan_pause && on_scan_thread())
        scan_pause();
    int fd = platform_host.open_demo(path, id);
    std::lock_guard<std::mutex> held(seen_lock);
    if (on_scan_thread()) {
        scan_opened.push_back(path);
        note_scan_at(path);
        return fd;
    }
    ahead_opened.push_back(path);
    if (fd >= 0)
        helper_open[fd] = path;
    long place = place_of(path);
    if (place >= 0)
        ahead_lead.push_back(place - scan_names);
    return fd;
}

int recording_stat(const char* path, platform_file_id* id)
{
    if (scan_pause)
        scan_pause();
    {
        std::lock_guard<std::mutex> held(seen_lock);
        note_scan_at(path);
    }
    return platform_host.stat_demo(path, id);
}

// Counts what a helper read of the name open as fd, and the most bytes
// that were read ahead of the scan's name at any time.
void note_helper_bytes(int fd, long got)
{
    if (on_scan_thread() || got <= 0)
        return;
    std::lock_guard<std::mutex> held(seen_lock);
    long place = helper_open.count(fd) ? place_of(helper_open[fd]) : -1;
    if (place < 0)
        return;
    ahead_bytes[place] += got;
    long long ahead = 0;
    for (const auto& kv : ahead_bytes) {
        if (kv.first > scan_names)
            ahead += kv.second;
    }
    if (ahead > most_bytes_ahead)
        most_bytes_ahead = ahead;
}

long recording_read(int fd, void* buf, size_t size)
{
    long got = platform_host.file_read(fd, buf, size);
    note_helper_bytes(fd, got);
    return got;
}

long recording_read_cached(int fd, void* buf, size_t size)
{
    long got = platform_host.file_read_cached(fd, buf, size);
    note_helper_bytes(fd, got);
    return got;
}

int recording_close(int fd)
{
    if (!on_scan_thread()) {
        std::lock_guard<std::mutex> held(seen_lock);
        helper_open.erase(fd);
    }
    return platform_host.file_close(fd);
}

// The scan's writes, each checked against what the helpers have open.
void check_not_open(const char* path)
{
    std::lock_guard<std::mutex> held(seen_lock);
    for (const auto& kv : helper_open) {
        if (kv.second == path)
            written_while_open.push_back(path);
    }
}

int checking_delete(const char* path)
{
    check_not_open(path);
    return platform_host.delete_file(path);
}

int checking_rename(const char* from, const char* to)
{
    check_not_open(from);
    check_not_open(to);
    return platform_host.rename(from, to);
}

int failing_helper_open(const char* path, platform_file_id* id)
{
    return on_scan_thread() ? recording_open(path, id) : -1;
}

long failing_second_read(int fd, void* buf, size_t size)
{
    if (on_scan_thread())
        return recording_read(fd, buf, size);
    return ahead_reads++ % 2 ? -1 : recording_read(fd, buf, size);
}

// With no read from memory, every read of the helpers goes to file_read.
long never_cached(int, void*, size_t)
{
    return PLATFORM_WOULD_WAIT;
}

long refusing_second_cached_read(int fd, void* buf, size_t size)
{
    return cached_reads++ % 2 ? PLATFORM_WOULD_WAIT : recording_read_cached(fd, buf, size);
}

int failing_identify(int, platform_file_id*)
{
    return -1;
}

long long shifted_clock()
{
    return platform_host.clock_ns() + clock_shift;
}

int counting_hold(const char* dir)
{
    searches_after_hold = 0;
    return platform_host.hold_dir(dir);
}

// The scan searches once more once it holds the save directory; the
// helpers' search comes after it.
int failing_helpers_search(platform_search* search, const char* dir)
{
    if (++searches_after_hold == 2) {
        search->handle = nullptr;
        return -1;
    }
    return platform_host.search_start(search, dir);
}

// Puts the stand-ins of m in place, on a scan of dir.
void use(mode m, const std::string& dir)
{
    platform_use_host();
    read_ahead_min_names = m == OFF ? READ_AHEAD_OFF : 0;
    scan_thread = std::this_thread::get_id();
    scan_opened.clear();
    ahead_opened.clear();
    ahead_lead.clear();
    helper_open.clear();
    ahead_bytes.clear();
    most_bytes_ahead = 0;
    written_while_open.clear();
    ahead_reads = 0;
    cached_reads = 0;
    scan_names = 0;
    searches_after_hold = 0;
    scan_pause = nullptr;
    clock_shift = m == ON ? 0 : HOUR_NS;
    platform.open_demo = m == OPENS_FAIL ? failing_helper_open : recording_open;
    platform.stat_demo = recording_stat;
    platform.file_read = m == READS_FAIL ? failing_second_read : recording_read;
    platform.file_read_cached = recording_read_cached;
    platform.file_close = recording_close;
    platform.delete_file = checking_delete;
    platform.rename = checking_rename;
    platform.clock_ns = shifted_clock;
    platform.hold_dir = counting_hold;
    if (m == SEARCH_FAILS)
        platform.search_start = failing_helpers_search;
    if (m == READS_FAIL)
        platform.file_read_cached = never_cached;
    if (m == SOME_WAIT)
        platform.file_read_cached = refusing_second_cached_read;
    if (m == IDENTITY_FAILS)
        platform.file_identify = failing_identify;
    scanned_dir = dir;
    search_order.clear();
    platform_search search;
    if (platform_host.search_start(&search, dir.c_str()) == 0) {
        long n = 0;
        do
            search_order[search.name] = n++;
        while (platform_host.search_next(&search) == 0);
        platform_search_end(&search);
    }
}

// Runs "demosort ARGS DIR" with the stand-ins of m, the scan slowed at
// each open and stat when asked; no write may have hit a path that a helper
// had open.
scan_result run_on(mode m, const std::string& dir, const std::vector<std::string>& args,
                   bool slow_scan = false)
{
    use(m, dir);
    if (slow_scan)
        scan_pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    scan_result r = scan_in_process(args, dir);
    platform_use_host();
    read_ahead_min_names = READ_AHEAD_MIN_NAMES;
    EXPECT_TRUE(written_while_open.empty()) << written_while_open.front() << " written while open";
    return r;
}

class ReadAhead : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_use_host();
        if (!PLATFORM_HAS_THREADS)
            GTEST_SKIP() << "no measuring ahead on this host";
        fixture_ = make_temp_dir("read-ahead");
        fs::create_directories(fixture_ + "/save");
        // 400 attempts of 40 levels, half of them with a saved demo, a
        // demo larger than the byte window, a directory named like a demo
        // and a saved path that is a directory.
        for (int level = 0; level < 40; level++) {
            for (int attempt = 0; attempt < 10; attempt++) {
                char name[32];
                snprintf(name, sizeof name, "lvl%03d$%d.cv", level, attempt);
                long frames = 100 + (level * 37 + attempt * 101) % 900;
                put(name, make_demo(10, level % 3 == 0, frames, attempt == 3 ? 1 : 2) + name);
            }
            if (level % 2 == 0) {
                char saved[32];
                snprintf(saved, sizeof saved, "save/lvl%03d.CV", level);
                put(saved, make_demo(10, false, 500, 2) + saved);
            }
        }
        // Demos of several blocks each.
        for (int i = 1; i <= 3; i++)
            put("long$" + std::to_string(i) + ".cv", make_demo(10, false, 3000000 + i * 7, i));
        put("huge$1.cv",
            make_demo(10, false, 100, 2) + std::string((size_t)READ_AHEAD_BYTES + 4096, 's'));
        fs::create_directory(fixture_ + "/dir.cv");
        fs::create_directory(fixture_ + "/save/taken.CV");
        put("taken$1.cv", make_demo(10, false, 50, 2));
    }
    void TearDown() override
    {
        platform_use_host();
        read_ahead_min_names = READ_AHEAD_MIN_NAMES;
        if (!fixture_.empty())
            remove_tree(fixture_);
    }

    void put(const std::string& path, const std::string& bytes)
    {
        ASSERT_EQ(0, write_demo_file(fixture_ + "/" + path, bytes));
    }

    // A run of m on a fresh copy of the fixture; the paths the stand-ins
    // saw name its directory "DIR".
    scan_result run(mode m, const std::vector<std::string>& args = {"-D", "-d"})
    {
        std::string top = make_temp_dir("read-ahead-run");
        std::string dir = top + "/demos";
        copy_tree(fixture_, dir);
        scan_result o = run_on(m, dir, args, slow_scan);
        for (std::vector<std::string>* paths : {&scan_opened, &ahead_opened}) {
            for (std::string& p : *paths)
                p.replace(0, dir.size(), "DIR");
        }
        remove_tree(top);
        return o;
    }

    std::string fixture_;
    bool slow_scan = false;  // a pause at each of the scan's opens and stats
};

void expect_same(const scan_result& want, const scan_result& got)
{
    EXPECT_EQ(want.status, got.status);
    EXPECT_EQ(want.out, got.out);
    EXPECT_EQ(want.err, got.err);
    EXPECT_EQ(want.after, got.after);
}

TEST_F(ReadAhead, OnOffTrustedAndFailingGiveTheSameRun)
{
    const scan_result off = run(OFF);
    // The saved path that is a directory makes one move fail.
    ASSERT_EQ(1, off.status);
    ASSERT_NE(std::string::npos, off.out.find("renaming"));
    ASSERT_NE(std::string::npos, off.out.find("fast PC"));
    const scan_result off_unwritten = run(OFF, {"-D", "-n"});
    const size_t opened_off = scan_opened.size();
    for (mode m : {ON, TRUSTED, SEARCH_FAILS, OPENS_FAIL, READS_FAIL, IDENTITY_FAILS, SOME_WAIT}) {
        SCOPED_TRACE(m);
        expect_same(off, run(m));
        if (m != SEARCH_FAILS && m != OPENS_FAIL) {
            EXPECT_FALSE(ahead_opened.empty());
        }
        if (m == TRUSTED || m == SOME_WAIT) {
            // Where nothing is written, and the scan is slower than the
            // helpers, most files came from them: the scan opened few itself.
            slow_scan = true;
            expect_same(off_unwritten, run(m, {"-D", "-n"}));
            slow_scan = false;
            EXPECT_LT(scan_opened.size(), opened_off / 2);
        }
    }
}

TEST_F(ReadAhead, HelpersReadOnlyWhatTheScanReadsWithinTheWindow)
{
    run(OFF, {"-v", "-n"});
    std::set<std::string> scan_reads(scan_opened.begin(), scan_opened.end());
    run(TRUSTED, {"-v", "-n"});
    ASSERT_GT(ahead_lead.size(), 100u);
    for (const std::string& path : ahead_opened)
        EXPECT_TRUE(scan_reads.count(path))
            << path << " was read ahead but the scan never reads it";
    for (long lead : ahead_lead)
        EXPECT_LE(lead, READ_AHEAD_NAMES);
    // Nothing is written: each saved demo is read once for all its attempts.
    std::multiset<std::string> saved;
    for (const std::string& path : ahead_opened) {
        if (path.find("save") != std::string::npos)
            saved.insert(path);
    }
    for (const std::string& path : saved)
        EXPECT_EQ(1u, saved.count(path)) << path;
}

// More levels than the table of saved demos has slots: each saved demo is
// still read ahead, since a reading gives its place once the scan has gone
// past its names. Were the table to keep what it once held, the scan would
// read every saved demo past the table's size itself.
TEST(ReadAheadLong, SavedDemosOfMoreLevelsThanTheTableHoldsAreReadAhead)
{
    if (!PLATFORM_HAS_THREADS)
        GTEST_SKIP() << "no measuring ahead on this host";
    std::string top = make_temp_dir("read-ahead-long");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    const int levels = 2 * SAVED_SLOTS;
    for (int level = 0; level < levels; level++) {
        std::string name = "l" + std::to_string(level);
        ASSERT_EQ(0, write_demo_file(dir + "/" + name + "$1.cv", make_demo(10, false, 300, 2)));
        ASSERT_EQ(0, write_demo_file(dir + "/save/" + name + ".CV", make_demo(10, false, 200, 2)));
    }
    run_on(TRUSTED, dir, {"-n"}, true);
    long saved_by_scan = 0;
    for (const std::string& path : scan_opened)
        saved_by_scan += path.find("/save/") != std::string::npos;
    EXPECT_LT(saved_by_scan, SAVED_SLOTS) << "of " << levels << " saved demos";
    remove_tree(top);
}

// A scan slowed at every name (a millisecond before each of its stats)
// lets the helpers run as far ahead as the window allows, in names and in
// bytes: demos of 256 KB, 200 of them, more than the byte window holds.
TEST_F(ReadAhead, HelpersStayWithinTheByteWindow)
{
    const size_t size = 256 * 1024;
    std::string dir = make_temp_dir("read-ahead-bytes");
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(0, write_demo_file(dir + "/w" + std::to_string(i) + ".cv",
                                     make_demo(10, false, 100, 2) + std::string(size, 'w')));
    use(TRUSTED, dir);
    scan_pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    EXPECT_EQ(0, scan_in_process({"-q", "-n"}, dir).status);
    platform_use_host();
    // A helper starts a name only while fewer bytes than the window are
    // read ahead: each may be in the middle of one when that is reached.
    const long long bound = READ_AHEAD_BYTES + (READ_AHEAD_THREADS + 1) * (long long)(size + 2048);
    EXPECT_GT(most_bytes_ahead, (long long)size);
    EXPECT_LE(most_bytes_ahead, bound);
    remove_tree(dir);
}

// A helper that reads the candidate of one of the names held_places holds
// it until the scan has come to the name before, and a moment more: the
// scan then comes to a name whose helper still has its file open.
std::set<int> held_back;  // descriptors held back once already
std::set<long> held_places;

long holding_helper_read(int fd, void* buf, size_t size)
{
    long place = -1;
    if (!on_scan_thread()) {
        std::lock_guard<std::mutex> held(seen_lock);
        if (helper_open.count(fd) && !held_back.count(fd))
            place = place_of(helper_open[fd]);
        if (held_places.count(place))
            held_back.insert(fd);
        else
            place = -1;
    }
    if (place >= 0) {
        for (int waited = 0; scan_names < place - 1 && waited < 2000; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return recording_read(fd, buf, size);
}

int forgetting_close(int fd)
{
    {
        std::lock_guard<std::mutex> held(seen_lock);
        held_back.erase(fd);
    }
    return recording_close(fd);
}

// The scan must wait for the helper of its own name before it deletes that
// demo. Every level has a saved demo that beats all its attempts, read
// once, so that the scan waits for no saved demo: under -d it deletes
// every attempt, and the helpers of a few that are not the first of their
// level hold them back. Every write is checked against the helpers' open
// files (as in every run here); the scan pauses a moment at each stat, so
// that the helpers are ahead of it when they hold back.
TEST_F(ReadAhead, ScanNeverWritesAPathAHelperHasOpen)
{
    std::string top = make_temp_dir("read-ahead-open");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    for (int level = 0; level < 20; level++) {
        for (int attempt = 0; attempt < 10; attempt++) {
            char name[32];
            snprintf(name, sizeof name, "/lvl%02d$%d.cv", level, attempt);
            ASSERT_EQ(0, write_demo_file(dir + name, make_demo(10, false, 100 + attempt, 2)));
        }
        char saved[32];
        snprintf(saved, sizeof saved, "/save/lvl%02d.CV", level);
        ASSERT_EQ(0, write_demo_file(dir + saved, make_demo(10, false, 10, 2)));
    }
    use(TRUSTED, dir);
    std::set<std::string> levels;
    std::map<long, std::string> by_place;
    for (const auto& kv : search_order)
        by_place[kv.second] = kv.first;
    held_places.clear();
    for (const auto& kv : by_place) {
        bool first = levels.insert(kv.second.substr(0, 5)).second;
        if (!first && kv.first >= 45 && kv.first % 5 == 0)
            held_places.insert(kv.first);
    }
    held_back.clear();
    platform.file_read = holding_helper_read;
    platform.file_read_cached = never_cached;
    platform.file_close = forgetting_close;
    scan_pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
    scan_result r = scan_in_process({"-v", "-d"}, dir);
    platform_use_host();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(21u, r.after.size());  // save and its 20 demos: every attempt deleted
    EXPECT_FALSE(ahead_opened.empty());
    EXPECT_TRUE(written_while_open.empty()) << written_while_open.front() << " written while open";
    remove_tree(top);
}

// A stand-in clock that moves a fixed step at every look; the helpers
// read it too.
std::atomic<long long> frozen_ns{0};
std::atomic<long long> clock_step{0};
long long stepping_clock()
{
    return frozen_ns.fetch_add(clock_step) + clock_step;
}

// Once the scan is past the names that start the helpers, it waits at each
// stat until one of them has opened a file, so that a quick scan cannot
// finish before a helper that has started gets to work.
void wait_for_a_helper()
{
    if (scan_names <= READ_AHEAD_MIN_NAMES)
        return;
    for (int waited = 0; waited < 30000; waited++) {
        {
            std::lock_guard<std::mutex> held(seen_lock);
            if (!ahead_opened.empty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int open_after_a_helper(const char* path, platform_file_id* id)
{
    if (on_scan_thread())
        wait_for_a_helper();
    return recording_open(path, id);
}

// The helpers start only past READ_AHEAD_MIN_NAMES names and
// READ_AHEAD_MIN_NS of the scan's time.
TEST_F(ReadAhead, HelpersStartOnlyPastTheirNamesAndTime)
{
    const struct {
        const char* what;
        int names;
        long long step_ns;  // of the clock at each look
        bool start;
    } cases[] = {
        {"as many names as the threshold", READ_AHEAD_MIN_NAMES, READ_AHEAD_MIN_NS, false},
        {"past it, with the clock standing still", 4 * READ_AHEAD_MIN_NAMES, 0, false},
        {"past it, 10 ms at each look at the clock", 4 * READ_AHEAD_MIN_NAMES, READ_AHEAD_MIN_NS,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = make_temp_dir("read-ahead-start");
        for (int i = 0; i < c.names; i++)
            ASSERT_EQ(0, write_demo_file(dir + "/d" + std::to_string(i) + ".cv",
                                         make_demo(10, false, 100, 2)));
        use(TRUSTED, dir);
        read_ahead_min_names = READ_AHEAD_MIN_NAMES;
        frozen_ns = platform_host.clock_ns() + HOUR_NS;
        clock_step = c.step_ns;
        platform.clock_ns = stepping_clock;
        // With no helper to come, none can be waited for.
        if (c.start)
            platform.open_demo = open_after_a_helper;
        EXPECT_EQ(0, scan_in_process({"-q", "-n"}, dir).status);
        platform_use_host();
        EXPECT_EQ(c.start, !ahead_opened.empty());
        remove_tree(dir);
    }
}

// The stand-ins of the change tests: the helpers' close of the watched
// file calls changer, and the scan waits at its first look at a file until
// that has happened; the scan's stat can show it the identity a helper saw.
std::string watched;
platform_file_id watched_id;
std::function<void()> changer;
std::atomic<bool> changed{false};
bool scan_sees_old_identity = false;

void wait_for_change()
{
    for (int waited = 0; !changed && waited < 5000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int watching_open(const char* path, platform_file_id* id)
{
    if (on_scan_thread())
        wait_for_change();
    int fd = recording_open(path, id);
    if (fd >= 0 && !on_scan_thread() && path == watched)
        watched_id = *id;
    return fd;
}

int changing_close(int fd)
{
    bool is_watched = false;
    if (!on_scan_thread()) {
        std::lock_guard<std::mutex> held(seen_lock);
        is_watched = helper_open.count(fd) && helper_open[fd] == watched;
    }
    int result = recording_close(fd);
    if (is_watched && !changed) {
        changer();
        changed = true;
    }
    return result;
}

int waiting_stat(const char* path, platform_file_id* id)
{
    wait_for_change();
    if (scan_sees_old_identity && path == watched) {
        *id = watched_id;
        return 0;
    }
    return recording_stat(path, id);
}

class ReadAheadChange : public ReadAhead
{
  protected:
    // A collection of count signed demos a0.cv, a1.cv, ... in dir "demos"
    // below top, with an empty save directory. Every file of these tests
    // is made now, so that only the clock an hour later trusts a reading.
    std::string make(const std::string& top, int count)
    {
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save");
        for (int i = 0; i < count; i++)
            EXPECT_EQ(0, write_fresh_demo_file(dir + "/a" + std::to_string(i) + ".cv",
                                               make_demo(10, false, 300 + i, 2)));
        return dir;
    }

    // The name at place at of the search of dir.
    static std::string name_at(const std::string& dir, long at)
    {
        platform_search search;
        std::string name;
        if (platform_host.search_start(&search, dir.c_str()) == 0) {
            for (long n = 0; name.empty(); n++) {
                if (n == at)
                    name = search.name;
                else if (platform_host.search_next(&search) != 0)
                    break;
            }
            platform_search_end(&search);
        }
        return name;
    }

    // Runs the scan on dir with the helpers on, the watched file changed by
    // change as soon as a helper has read it.
    scan_result run_changing(const std::string& dir, const std::string& path, bool trusted,
                             bool old_identity, const std::vector<std::string>& args,
                             std::function<void()> change)
    {
        use(trusted ? TRUSTED : ON, dir);
        watched = path;
        changer = std::move(change);
        changed = false;
        scan_sees_old_identity = old_identity;
        platform.open_demo = watching_open;
        platform.file_close = changing_close;
        platform.stat_demo = waiting_stat;
        scan_result r = scan_in_process(args, dir);
        platform_use_host();
        read_ahead_min_names = READ_AHEAD_MIN_NAMES;
        EXPECT_TRUE(changed) << "a helper read " << path;
        return r;
    }
};

// A demo rewritten after a helper read it, before the scan comes to it: in
// each way, the scan shows the new contents' time.
TEST_F(ReadAheadChange, FileChangedBehindTheHelpersIsReadAnew)
{
    const struct {
        const char* what;
        std::string bytes;  // the new contents, 0:11.42 where the old were 0:22.85
        bool trusted;       // the clock an hour later: only the identity tells
        bool old_identity;  // the file system shows the identity of before
    } cases[] = {
        {"another size", make_demo(10, false, 100, 2) + "x", true, false},
        {"the same size, its time set back", make_demo(10, false, 100, 2), true, false},
        {"within the same tick of its time stamps", make_demo(10, false, 100, 2), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string top = make_temp_dir("changed");
        std::string dir = make(top, 40);
        std::string name = name_at(dir, 10);
        std::string path = dir + PLATFORM_SEPARATOR + name;
        ASSERT_EQ(0, write_fresh_demo_file(path, make_demo(10, false, 200, 2)));
        const fs::file_time_type before = fs::last_write_time(path);
        scan_result r = run_changing(dir, path, c.trusted, c.old_identity, {"-v", "-n"}, [&]() {
            ASSERT_EQ(0, write_fresh_demo_file(path, c.bytes));
            if (c.trusted)
                fs::last_write_time(path, before);
        });
        EXPECT_NE(std::string::npos,
                  r.out.find("file " + name + " has signature: time = 0:11.42\n"))
            << r.out;
        remove_tree(top);
    }
}

// A demo rewritten after a helper read it, in a way its stat data cannot
// show (a share's cache of attributes, a write through a shared mapping):
// the helper's reading may print, but no move or delete rests on it.
TEST_F(ReadAheadChange, ChangeTheStatDataCannotShowDecidesNoWrite)
{
    // Each rewrite keeps the size: bytes after the last 0xFF count for nothing.
    const std::string fast = make_demo(10, false, 100, 2);  // 0:11.42
    const std::string slow = make_demo(10, false, 300, 2);  // 0:34.28
    const std::string unsigned_slow = make_demo(10, false, 300, 1);
    const std::string saved_bytes = make_demo(10, false, 200, 2);  // 0:22.85
    auto as_long_as = [](std::string bytes, const std::string& longer) {
        bytes.resize(longer.size(), 'x');
        return bytes;
    };
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string before, after;
        const char* kept;  // where the new contents are after the run
    } cases[] = {
        {"faster when read, slower now: not moved",
         {"-v"},
         as_long_as(fast, slow),
         slow,
         "candidate"},
        {"unsigned when read, faster now: moved, not deleted",
         {"-v", "-d"},
         unsigned_slow,
         as_long_as(fast, unsigned_slow),
         "saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.before.size(), c.after.size());
        std::string top = make_temp_dir("unseen-change");
        std::string dir = make(top, 40);
        std::string name = name_at(dir, 10);
        std::string path = dir + PLATFORM_SEPARATOR + name;
        ASSERT_EQ(0, write_fresh_demo_file(path, c.before));
        ASSERT_EQ(0, write_fresh_demo_file(dir + "/save/" + name, saved_bytes));
        const fs::file_time_type before = fs::last_write_time(path);
        scan_result r = run_changing(dir, path, true, true, c.args, [&]() {
            ASSERT_EQ(0, write_fresh_demo_file(path, c.after));
            fs::last_write_time(path, before);
        });
        if (std::string(c.kept) == "candidate") {
            EXPECT_EQ(c.after, r.after[name]);
            EXPECT_EQ(saved_bytes, r.after["save/" + name]);
        } else {
            EXPECT_EQ(0u, r.after.count(name));
            EXPECT_EQ(c.after, r.after["save/" + name]);
        }
        remove_tree(top);
    }
}

// Two attempts share a saved demo that a helper read once for both; the
// scan replaces it with the first, and the second must be compared with
// that, not with what the helper read, even where the file system showed
// the identity of before.
TEST_F(ReadAheadChange, SavedDemoTheScanReplacedIsReadAnew)
{
    std::string top = make_temp_dir("replaced");
    std::string dir = make(top, 40);
    ASSERT_EQ(0, write_fresh_demo_file(dir + "/x$1.cv", ""));
    ASSERT_EQ(0, write_fresh_demo_file(dir + "/x$2.cv", ""));
    // The attempt the scan comes to first is the fastest.
    std::string first = "x$1.cv", second = "x$2.cv";
    for (long at = 0; !name_at(dir, at).empty(); at++) {
        if (name_at(dir, at) == second)
            std::swap(first, second);
        if (name_at(dir, at) == first || name_at(dir, at) == second)
            break;
    }
    const std::string fastest = make_demo(10, false, 100, 2) + "1";  // 0:11.42
    const std::string faster = make_demo(10, false, 150, 2) + "2";   // 0:17.14
    ASSERT_EQ(0, write_fresh_demo_file(dir + "/" + first, fastest));
    ASSERT_EQ(0, write_fresh_demo_file(dir + "/" + second, faster));
    ASSERT_EQ(0, write_fresh_demo_file(dir + "/save/x.CV", make_demo(10, false, 200, 2)));
    std::string saved = dir + PLATFORM_SEPARATOR + "save" + PLATFORM_SEPARATOR + "x.CV";
    scan_result r = run_changing(dir, saved, true, true, {"-v"}, []() {});
    EXPECT_NE(std::string::npos, r.out.find("file " + second +
                                            " has signature: time = 0:17.14\n"
                                            "save file save\\x.CV has signature: time = 0:11.42\n"))
        << r.out;
    EXPECT_EQ(fastest, r.after["save/x.CV"]);
    EXPECT_EQ(faster, r.after[second]);
    remove_tree(top);
}

}  // namespace
