// Measuring ahead, in process: whole scans with the helpers off, on from
// the first name, with their readings trusted or not, and with their own
// operations failing give the same output and tree; the helpers read only
// what the scan would, within the window of names and bytes, each saved demo
// once, and never a saved demo that the scan is about to replace; a reading
// taken before a move is never used after it; and a file that changes
// behind their back is read anew by the scan. The stand-ins tell the
// helpers' calls from the scan's by the thread: the scan runs on the
// test's own. Nothing here waits for a time: the scan waits for each name
// until a helper has read it or left it, so what the helpers read is read
// by then.
#include "sorter/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
#include "sorter/batch.h"
#include "sorter/demo_paths.h"
#include "sorter/helpers.h"
#include "sorter/saved_cache.h"
#include "tests/demo_builder.h"
#include "tests/host_platform.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;

const long long HOUR_NS = 3600LL * 1000000000;
// What a path in the save directory holds, on this host.
const std::string SAVE_PART = std::string(1, PLATFORM_SEPARATOR) + "save" + PLATFORM_SEPARATOR;

enum mode {
    OFF,
    ON,              // ctimes of a moment ago: no reading is trusted
    TRUSTED,         // the clock an hour later: every reading is
    OPENS_FAIL,      // every open of theirs
    NO_DESCRIPTORS,  // their first open finds none left
    READS_FAIL,      // every second read of theirs
    IDENTITY_FAILS,  // their look at a file after reading it
    SOME_WAIT,       // as TRUSTED, with every second read from memory refused
    WRITES_WAIT,     // as TRUSTED, with a clock that says every write waits
};

// What the stand-ins saw, under its lock; the scan and the helpers both
// write it.
struct record {
    std::mutex lock;
    std::thread::id scan_thread;
    std::string dir;                    // the scanned directory
    std::map<std::string, long> order;  // each name's place in the search
    long scan_at = 0;                   // the place of the name the scan is at
    std::vector<std::string> scan_opened, ahead_opened;
    std::vector<long> ahead_lead;            // a helper's name's place minus the scan's
    std::map<int, std::string> open;         // the helpers' descriptors and their paths
    std::map<long, long long> bytes;         // read by helpers for each name
    long long most_ahead = 0;                // of names past the scan's, at any time
    std::vector<std::string> written_open;   // paths the scan wrote while a helper had them
    long helper_writes = 0;                  // renames and deletes made by helpers
    std::map<std::string, long> written_at;  // where the scan was when it last wrote each path
    long long clock_shift = 0;
    std::atomic<long> helper_reads{0}, cached_reads{0};
    std::function<void(const std::string&)> on_helper_open;  // unless empty
};
record seen;

// When the helpers of the next run start: as use() puts it.
long helpers_from = READ_AHEAD_MIN_NAMES;

bool on_scan_thread()
{
    return std::this_thread::get_id() == seen.scan_thread;
}

// The place in the search of the name whose candidate is at path, or -1.
// Called under seen.lock.
long place_of(const std::string& path)
{
    size_t cut = seen.dir.size() + 1;
    if (path.compare(0, cut, seen.dir + PLATFORM_SEPARATOR) != 0)
        return -1;
    auto found = seen.order.find(path.substr(cut));
    return found == seen.order.end() ? -1 : found->second;
}

int recording_open(const platform_operations*, const char* path, platform_file_id* id)
{
    int fd = platform_host.open_demo(&platform_host, path, id);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> held(seen.lock);
        long place = place_of(path);
        if (on_scan_thread()) {
            seen.scan_opened.push_back(path);
            if (place > seen.scan_at)
                seen.scan_at = place;
            return fd;
        }
        seen.ahead_opened.push_back(path);
        if (fd >= 0)
            seen.open[fd] = path;
        if (place >= 0)
            seen.ahead_lead.push_back(place - seen.scan_at);
        hook = seen.on_helper_open;
    }
    if (hook && fd >= 0)
        hook(path);
    return fd;
}

int recording_stat(const platform_operations*, const char* path, platform_file_id* id)
{
    if (on_scan_thread()) {
        std::lock_guard<std::mutex> held(seen.lock);
        long place = place_of(path);
        if (place > seen.scan_at)
            seen.scan_at = place;
    }
    return platform_host.stat_demo(&platform_host, path, id);
}

// Counts what a helper read of the name open as fd, and the most bytes
// that were read ahead of the scan's name at any time.
void note_helper_bytes(int fd, long got)
{
    if (on_scan_thread() || got <= 0)
        return;
    std::lock_guard<std::mutex> held(seen.lock);
    long place = seen.open.count(fd) ? place_of(seen.open[fd]) : -1;
    if (place < 0)
        return;
    seen.bytes[place] += got;
    long long ahead = 0;
    for (const auto& kv : seen.bytes) {
        if (kv.first > seen.scan_at)
            ahead += kv.second;
    }
    if (ahead > seen.most_ahead)
        seen.most_ahead = ahead;
}

long recording_read(const platform_operations*, int fd, void* buf, size_t size)
{
    long got = platform_host.file_read(&platform_host, fd, buf, size);
    note_helper_bytes(fd, got);
    return got;
}

long recording_read_cached(const platform_operations*, int fd, void* buf, size_t size)
{
    long got = platform_host.file_read_cached(&platform_host, fd, buf, size);
    note_helper_bytes(fd, got);
    return got;
}

// The scan's lines name each name as it reports it: past all it did for
// that name.
int recording_write_text(const platform_operations*, FILE* stream, const char* text, size_t len)
{
    if (on_scan_thread()) {
        std::lock_guard<std::mutex> held(seen.lock);
        auto found = seen.order.find(std::string(text, len));
        if (found != seen.order.end() && found->second > seen.scan_at)
            seen.scan_at = found->second;
    }
    return platform_host.write_text(&platform_host, stream, text, len);
}

int recording_close(const platform_operations*, int fd)
{
    if (!on_scan_thread()) {
        std::lock_guard<std::mutex> held(seen.lock);
        seen.open.erase(fd);
    }
    return platform_host.file_close(&platform_host, fd);
}

// The scan's writes, each checked against what the helpers have open.
void check_not_open(const char* path)
{
    std::lock_guard<std::mutex> held(seen.lock);
    seen.helper_writes += !on_scan_thread();
    seen.written_at[path] = seen.scan_at;
    for (const auto& kv : seen.open) {
        if (kv.second == path)
            seen.written_open.push_back(path);
    }
}

int checking_delete(const platform_operations*, const char* path)
{
    check_not_open(path);
    return platform_host.delete_file(&platform_host, path);
}

int checking_rename(const platform_operations*, const char* from, const char* to)
{
    check_not_open(from);
    check_not_open(to);
    return platform_host.rename(&platform_host, from, to);
}

int checking_rename_noreplace(const platform_operations*, const char* from, const char* to)
{
    check_not_open(from);
    return platform_host.rename_noreplace(&platform_host, from, to);
}

int failing_helper_open(const platform_operations*, const char* path, platform_file_id* id)
{
    return on_scan_thread() ? recording_open(nullptr, path, id) : -1;
}

int helper_out_of_descriptors(const platform_operations*, const char* path, platform_file_id* id)
{
    return on_scan_thread() ? recording_open(nullptr, path, id) : PLATFORM_NO_DESCRIPTORS;
}

long failing_second_read(const platform_operations*, int fd, void* buf, size_t size)
{
    if (on_scan_thread())
        return recording_read(nullptr, fd, buf, size);
    return seen.helper_reads++ % 2 ? -1 : recording_read(nullptr, fd, buf, size);
}

// With no read from memory, every read of the helpers goes to file_read.
long never_cached(const platform_operations*, int, void*, size_t)
{
    return PLATFORM_WOULD_WAIT;
}

long refusing_second_cached_read(const platform_operations*, int fd, void* buf, size_t size)
{
    return seen.cached_reads++ % 2 ? PLATFORM_WOULD_WAIT
                                   : recording_read_cached(nullptr, fd, buf, size);
}

int failing_identify(const platform_operations*, int, platform_file_id*)
{
    return -1;
}

// The clock of a run, standing still at its start (shifted by
// clock_shift): no write then seems to wait, so that the scan carries out
// every write itself, and a helper's calls are all reads ahead.
long long still_ns;
long long still_clock(const platform_operations*)
{
    return still_ns;
}

// Ten milliseconds more at every look: a batch's writes seem to wait.
long long racing_clock(const platform_operations*)
{
    static std::atomic<long long> looks{0};
    return platform_host.clock_ns(&platform_host) + seen.clock_shift + 10000000 * looks++;
}

// Puts the stand-ins of m in place, on a scan of dir.
void use(mode m, const std::string& dir)
{
    platform_use_host();
    helpers_from = m == OFF ? READ_AHEAD_OFF : 0;
    {
        std::lock_guard<std::mutex> held(seen.lock);
        seen.scan_thread = std::this_thread::get_id();
        seen.dir = dir;
        seen.order.clear();
        seen.scan_at = 0;
        seen.scan_opened.clear();
        seen.ahead_opened.clear();
        seen.ahead_lead.clear();
        seen.open.clear();
        seen.bytes.clear();
        seen.most_ahead = 0;
        seen.written_open.clear();
        seen.written_at.clear();
        seen.helper_writes = 0;
        seen.clock_shift = m == ON ? 0 : HOUR_NS;
        seen.on_helper_open = nullptr;
    }
    seen.helper_reads = 0;
    seen.cached_reads = 0;
    test_platform.open_demo = m == OPENS_FAIL       ? failing_helper_open
                              : m == NO_DESCRIPTORS ? helper_out_of_descriptors
                                                    : recording_open;
    test_platform.stat_demo = recording_stat;
    test_platform.file_read = m == READS_FAIL ? failing_second_read : recording_read;
    test_platform.file_read_cached = m == READS_FAIL  ? never_cached
                                     : m == SOME_WAIT ? refusing_second_cached_read
                                                      : recording_read_cached;
    test_platform.file_close = recording_close;
    test_platform.write_text = recording_write_text;
    test_platform.delete_file = checking_delete;
    test_platform.rename = checking_rename;
    test_platform.rename_noreplace = checking_rename_noreplace;
    still_ns = platform_host.clock_ns(&platform_host) + seen.clock_shift;
    test_platform.clock_ns = m == WRITES_WAIT ? racing_clock : still_clock;
    if (m == IDENTITY_FAILS)
        test_platform.file_identify = failing_identify;
    platform_search search;
    if (platform_host.search_start(&platform_host, &search, dir.c_str()) == 0) {
        long n = 0;
        do
            seen.order[search.name] = n++;
        while (platform_host.search_next(&platform_host, &search) == 0);
        test_platform.search_end(&test_platform, &search);
    }
}

// Runs "demosort ARGS DIR" with the stand-ins of m; no write may have hit a
// path that a helper had open.
scan_result run_on(mode m, const std::string& dir, const std::vector<std::string>& args)
{
    use(m, dir);
    scan_result r = scan_in_process(args, dir, helpers_from);
    platform_use_host();
    EXPECT_TRUE(seen.written_open.empty()) << seen.written_open.front() << " written while open";
    return r;
}

// The names of dir in the order of the search.
std::vector<std::string> names_in_order(const std::string& dir)
{
    std::vector<std::string> names;
    platform_search search;
    if (platform_host.search_start(&platform_host, &search, dir.c_str()) == 0) {
        do
            names.push_back(search.name);
        while (platform_host.search_next(&platform_host, &search) == 0);
        test_platform.search_end(&test_platform, &search);
    }
    return names;
}

void expect_same(const scan_result& want, const scan_result& got)
{
    EXPECT_EQ(want.status, got.status);
    EXPECT_EQ(want.out, got.out);
    EXPECT_EQ(want.err, got.err);
    EXPECT_EQ(want.after, got.after);
}

class ReadAhead : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_use_host();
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
        for (int i = 1; i <= 3; i++)
            put("long$" + std::to_string(i) + ".cv", make_demo(10, false, 3000000 + i * 7, i));
        put("huge$1.cv",
            make_demo(10, false, 100, 2) + std::string((size_t)2 * BATCH_BYTES + 4096, 's'));
        // Levels whose attempts' save names differ only in case: one saved
        // demo where the host ignores case (Windows), whose writes then go
        // one after the other.
        for (int level = 0; level < 5; level++) {
            const char* spellings[] = {"Case", "CASE", "case"};
            for (int attempt = 0; attempt < 3; attempt++)
                put(spellings[attempt] + std::to_string(level) + "$" + std::to_string(attempt) +
                        ".cv",
                    make_demo(10, false, 300 - attempt * 50 + level, 2));
        }
        fs::create_directory(fixture_ + "/dir.cv");
        fs::create_directory(fixture_ + "/save/taken.CV");
        put("taken$1.cv", make_demo(10, false, 50, 2));
    }
    void TearDown() override
    {
        platform_use_host();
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
        scan_result o = run_on(m, dir, args);
        for (std::vector<std::string>* paths : {&seen.scan_opened, &seen.ahead_opened}) {
            for (std::string& p : *paths)
                p.replace(0, dir.size(), "DIR");
        }
        remove_tree(top);
        return o;
    }

    std::string fixture_;
};

TEST_F(ReadAhead, OnOffTrustedAndFailingGiveTheSameRun)
{
    const scan_result off = run(OFF);
    // The saved path that is a directory makes one move fail.
    ASSERT_EQ(1, off.status);
    ASSERT_NE(std::string::npos, off.out.find("renaming"));
    ASSERT_NE(std::string::npos, off.out.find("fast PC"));
    for (mode m : {ON, TRUSTED, OPENS_FAIL, NO_DESCRIPTORS, READS_FAIL, IDENTITY_FAILS, SOME_WAIT,
                   WRITES_WAIT}) {
        SCOPED_TRACE(m);
        expect_same(off, run(m));
        if (m != OPENS_FAIL && m != NO_DESCRIPTORS) {
            EXPECT_FALSE(seen.ahead_opened.empty());
        }
        // Writes that wait run side by side, on the helpers.
        if (m == WRITES_WAIT) {
            EXPECT_GT(seen.helper_writes, 0);
        }
    }
}

TEST_F(ReadAhead, HelpersReadOnlyWhatTheScanReadsWithinTheWindow)
{
    run(OFF, {"-v", "-n"});
    std::set<std::string> scan_reads(seen.scan_opened.begin(), seen.scan_opened.end());
    run(TRUSTED, {"-v", "-n"});
    ASSERT_GT(seen.ahead_lead.size(), 100u);
    for (const std::string& path : seen.ahead_opened)
        EXPECT_TRUE(scan_reads.count(path))
            << path << " was read ahead but the scan never reads it";
    for (long lead : seen.ahead_lead)
        EXPECT_LE(lead, 2 * BATCH_NAMES);
    // Nothing is written: each saved demo is read once for all its attempts.
    std::multiset<std::string> saved;
    for (const std::string& path : seen.ahead_opened) {
        if (path.find("save") != std::string::npos)
            saved.insert(path);
    }
    for (const std::string& path : saved)
        EXPECT_EQ(1u, saved.count(path)) << path;
}

// Demos of 256 KB, 200 of them, more than the byte window holds: a helper
// starts a name only while its batch has read fewer bytes than its share
// of the window, so each may be in the middle of one when that is reached.
TEST_F(ReadAhead, HelpersStayWithinTheByteWindow)
{
    const size_t size = 256 * 1024;
    std::string dir = make_temp_dir("read-ahead-bytes");
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(0, write_demo_file(dir + "/w" + std::to_string(i) + ".cv",
                                     make_demo(10, false, 100, 2) + std::string(size, 'w')));
    scan_result r = run_on(TRUSTED, dir, {"-q", "-n"});
    EXPECT_EQ(0, r.status);
    const long long bound = 2 * BATCH_BYTES + 2 * READ_AHEAD_THREADS * (long long)(size + 2048);
    EXPECT_GT(seen.most_ahead, BATCH_BYTES);
    EXPECT_LE(seen.most_ahead, bound);
    remove_tree(dir);
}

// Where nothing is written and every reading is trusted, the scan reads
// no file itself but those of the name at which the helpers start: every
// other reading is a helper's, on any file system (the share runs it too).
TEST(ReadAheadCount, ScanReadsNothingThatHelpersRead)
{
    std::string top = make_temp_dir("read-ahead-count");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    for (int level = 0; level < 100; level++) {
        std::string name = "l" + std::to_string(level);
        for (int attempt = 1; attempt <= 3; attempt++)
            ASSERT_EQ(0, write_demo_file(dir + "/" + name + "$" + std::to_string(attempt) + ".cv",
                                         make_demo(10, false, 300 + attempt, 2)));
        ASSERT_EQ(0, write_demo_file(dir + "/save/" + name + ".CV", make_demo(10, false, 200, 2)));
    }
    scan_result r = run_on(TRUSTED, dir, {"-v", "-n"});
    EXPECT_EQ(0, r.status);
    EXPECT_LE(seen.scan_opened.size(), 2u)
        << seen.scan_opened.size() << " files of 600, the last " << seen.scan_opened.back();
    EXPECT_GE(seen.ahead_opened.size(), 300u);
    remove_tree(top);
}

// More levels than the table of saved demos first has slots: each saved
// demo is still read ahead, since a reading gives its place once the scan has gone
// past its names. Were the table to keep what it once held, the scan would
// read every saved demo past the table's size itself.
TEST(ReadAheadLong, SavedDemosOfMoreLevelsThanTheTableHoldsAreReadAhead)
{
    std::string top = make_temp_dir("read-ahead-long");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    const int levels = 2 * SAVED_SLOTS;
    for (int level = 0; level < levels; level++) {
        std::string name = "l" + std::to_string(level);
        ASSERT_EQ(0, write_demo_file(dir + "/" + name + "$1.cv", make_demo(10, false, 300, 2)));
        ASSERT_EQ(0, write_demo_file(dir + "/save/" + name + ".CV", make_demo(10, false, 200, 2)));
    }
    run_on(TRUSTED, dir, {"-n"});
    long saved_by_scan = 0;
    for (const std::string& path : seen.scan_opened)
        saved_by_scan += path.find(SAVE_PART) != std::string::npos;
    EXPECT_LE(saved_by_scan, 1) << "of " << levels << " saved demos";
    remove_tree(top);
}

// A saved demo, there or not, is opened once for all the names of its
// level, however far apart the listing puts them and however many levels
// there are: more than the table first holds. Once but for a few: a helper
// may read ahead a saved demo that the scan is reading for another name of
// its level at that moment.
TEST(ReadAheadCount, EachSavedDemoIsOpenedOnceForItsLevel)
{
    std::string top = make_temp_dir("read-ahead-once");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    const int levels = SAVED_SLOTS + SAVED_SLOTS / 2;
    for (int level = 0; level < levels; level++) {
        std::string name = "l" + std::to_string(level);
        for (int attempt = 1; attempt <= 2; attempt++)
            ASSERT_EQ(0, write_demo_file(dir + "/" + name + "$" + std::to_string(attempt) + ".cv",
                                         make_demo(10, false, 300 + attempt, 2)));
        if (level % 2 == 0) {
            ASSERT_EQ(0,
                      write_demo_file(dir + "/save/" + name + ".CV", make_demo(10, false, 200, 2)));
        }
    }
    // Written back before the run: a page under writeback refuses a read
    // that may not wait, and such a reading is taken again.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        int fd = entry.is_regular_file()
                     ? platform_host.file_open_read(&platform_host, entry.path().string().c_str())
                     : -1;
        if (fd >= 0) {
            platform_host.file_sync(&platform_host, fd);
            platform_host.file_close(&platform_host, fd);
        }
    }
    run_on(TRUSTED, dir, {"-n"});
    std::map<std::string, int> opened;
    for (std::vector<std::string>* paths : {&seen.scan_opened, &seen.ahead_opened}) {
        for (const std::string& path : *paths) {
            if (path.find(SAVE_PART) != std::string::npos)
                opened[path]++;
        }
    }
    EXPECT_EQ((size_t)levels, opened.size());
    int again = 0;
    for (const auto& kv : opened)
        again += kv.second - 1;
    EXPECT_LE(again, levels / 32) << "saved demos opened again, of " << levels;
    remove_tree(top);
}

// Every attempt is faster than the one before it and than its saved demo,
// so that the scan replaces each level's saved demo at each attempt. A
// helper that opens a saved demo is held there until the scan has passed
// every name before the helper's own that uses it: were a helper ever given
// a saved demo that the scan is still to write, the scan would write it
// while the helper has it open (on Windows the rename would fail).
TEST(ReadAheadGuard, SavedDemoAboutToBeReplacedIsNeverOpenInAHelper)
{
    std::string top = make_temp_dir("read-ahead-replaced");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    const int levels = 30, attempts = 8;
    for (int level = 0; level < levels; level++) {
        for (int attempt = 0; attempt < attempts; attempt++)
            ASSERT_EQ(0, write_demo_file(dir + "/l" + std::to_string(level) + "$" +
                                             std::to_string(attempt) + ".cv",
                                         ""));
        ASSERT_EQ(0, write_demo_file(dir + "/save/l" + std::to_string(level) + ".CV",
                                     make_demo(10, false, 5000, 2)));
    }
    // The attempts in the search's order, faster and faster.
    std::vector<std::string> order = names_in_order(dir);
    std::map<std::string, std::vector<long>> users;  // saved path: the places of its names
    for (size_t i = 0; i < order.size(); i++) {
        ASSERT_EQ(0, write_demo_file(dir + "/" + order[i],
                                     make_demo(10, false, 4000 - (long)i, 2) + order[i]));
        char candidate[PLATFORM_PATH_SIZE], save_name[PLATFORM_PATH_SIZE],
            saved[PLATFORM_PATH_SIZE], save_dir[PLATFORM_PATH_SIZE];
        ASSERT_EQ(
            0, platform_join_path(&test_platform, save_dir, sizeof save_dir, dir.c_str(), "save"));
        ASSERT_EQ(0, make_demo_paths(&test_platform, order[i].c_str(), dir.c_str(), save_dir,
                                     candidate, save_name, saved));
        users[saved].push_back((long)i);
    }
    use(TRUSTED, dir);
    std::atomic<int> held{0};
    // The helper's own name is the one whose candidate it opened last.
    static thread_local long own_place = -1;
    seen.on_helper_open = [&](const std::string& path) {
        long place;
        {
            std::lock_guard<std::mutex> lock(seen.lock);
            place = place_of(path);
        }
        if (place >= 0) {
            own_place = place;
            return;
        }
        auto found = users.find(path);
        if (found == users.end())
            return;
        long before = -1;  // the last name before the helper's own that uses it
        for (long p : found->second) {
            if (p < own_place)
                before = p;
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(seen.lock);
                auto write = seen.written_at.find(path);
                if (seen.scan_at >= before ||
                    (write != seen.written_at.end() && write->second >= before))
                    return;
            }
            held++;
            std::this_thread::yield();
        }
    };
    scan_result r = scan_in_process({"-v"}, dir, helpers_from);
    platform_use_host();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ((size_t)levels * attempts, (size_t)std::count(r.out.begin(), r.out.end(), '\n') / 3);
    EXPECT_TRUE(seen.written_open.empty()) << seen.written_open.front() << " written while open";
    EXPECT_FALSE(seen.ahead_opened.empty());
    remove_tree(top);
}

// A saved demo that a helper read, then replaced by the scan with a faster
// attempt, on a file system whose look at it still shows what the helper
// saw (a share's cache of attributes): the next attempt of the level,
// slower than both, is compared with the new saved demo, and its -v line
// says so.
TEST(ReadAheadGuard, ReadingTakenBeforeAMoveIsNotUsedAfterIt)
{
    std::string top = make_temp_dir("read-ahead-stale");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    for (int level = 0; level < 20; level++) {
        for (int attempt = 1; attempt <= 2; attempt++)
            ASSERT_EQ(0, write_demo_file(dir + "/x" + std::to_string(level) + "$" +
                                             std::to_string(attempt) + ".cv",
                                         ""));
        ASSERT_EQ(0, write_demo_file(dir + "/save/x" + std::to_string(level) + ".CV",
                                     make_demo(10, false, 200, 2)));  // 0:22.85
    }
    // Of each level, the attempt the scan comes to first is the fastest.
    std::vector<std::string> order = names_in_order(dir);
    std::set<std::string> levels_seen;
    for (const std::string& name : order) {
        bool first = levels_seen.insert(name.substr(0, name.find('$'))).second;
        ASSERT_EQ(0, write_demo_file(dir + "/" + name,
                                     make_demo(10, false, first ? 100 : 300, 2) + name));
    }
    use(TRUSTED, dir);
    // The scan's look at a saved demo shows the identity a helper saw.
    static std::map<std::string, platform_file_id> helper_saw;
    static std::mutex saw_lock;
    helper_saw.clear();
    test_platform.open_demo = [](const platform_operations*, const char* path,
                                 platform_file_id* id) {
        int fd = recording_open(nullptr, path, id);
        if (fd >= 0 && !on_scan_thread()) {
            std::lock_guard<std::mutex> lock(saw_lock);
            helper_saw[path] = *id;
        }
        return fd;
    };
    test_platform.stat_demo = [](const platform_operations*, const char* path,
                                 platform_file_id* id) {
        {
            std::lock_guard<std::mutex> lock(saw_lock);
            auto found = helper_saw.find(path);
            if (found != helper_saw.end() &&
                std::string(path).find(SAVE_PART) != std::string::npos) {
                *id = found->second;
                return 0;
            }
        }
        return recording_stat(nullptr, path, id);
    };
    scan_result r = scan_in_process({"-v"}, dir, helpers_from);
    platform_use_host();
    size_t saved_read_ahead = 0;
    for (const auto& kv : helper_saw)
        saved_read_ahead += kv.first.find(SAVE_PART) != std::string::npos;
    EXPECT_GT(saved_read_ahead, 10u) << "helpers read saved demos";
    levels_seen.clear();
    for (const std::string& name : order) {
        std::string level = name.substr(0, name.find('$'));
        if (levels_seen.insert(level).second)
            continue;
        EXPECT_NE(std::string::npos, r.out.find("file " + name +
                                                " has signature: time = 0:34.28\n"
                                                "save file save\\" +
                                                level + ".CV has signature: time = 0:11.42\n"))
            << name;
    }
    remove_tree(top);
}

// The helpers start only past READ_AHEAD_MIN_NAMES names and
// READ_AHEAD_MIN_NS of the scan's time.
std::atomic<long long> frozen_ns{0};
std::atomic<long long> clock_step{0};
long long stepping_clock(const platform_operations*)
{
    return frozen_ns.fetch_add(clock_step) + clock_step;
}

TEST(ReadAheadStart, HelpersStartOnlyPastTheirNamesAndTime)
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
        helpers_from = READ_AHEAD_MIN_NAMES;
        frozen_ns = platform_host.clock_ns(&platform_host) + HOUR_NS;
        clock_step = c.step_ns;
        test_platform.clock_ns = stepping_clock;
        EXPECT_EQ(0, scan_in_process({"-q", "-n"}, dir, helpers_from).status);
        platform_use_host();
        EXPECT_EQ(c.start, !seen.ahead_opened.empty());
        remove_tree(dir);
    }
}

// The change tests: the helper's close of the watched file calls changer,
// before the scan comes to its batch, or its first read of it does (and
// its close then calls after_read); the scan's stat can show it the
// identity a helper saw.
std::string watched;
platform_file_id watched_id;
std::function<void()> changer, after_read;
std::atomic<bool> changed{false};
bool scan_sees_old_identity = false;
bool change_while_read = false;

int watching_open(const platform_operations*, const char* path, platform_file_id* id)
{
    int fd = recording_open(nullptr, path, id);
    if (fd >= 0 && !on_scan_thread() && path == watched)
        watched_id = *id;
    return fd;
}

// Whether fd is the watched file, open in a helper.
bool is_watched_in_helper(int fd)
{
    if (on_scan_thread())
        return false;
    std::lock_guard<std::mutex> held(seen.lock);
    return seen.open.count(fd) && seen.open[fd] == watched;
}

// A helper's read of the watched file, which changer then rewrites.
long changed_after(int fd, long got)
{
    if (got > 0 && change_while_read && !changed && is_watched_in_helper(fd)) {
        changer();
        changed = true;
    }
    return got;
}

long changing_read(const platform_operations*, int fd, void* buf, size_t size)
{
    return changed_after(fd, recording_read(nullptr, fd, buf, size));
}

long changing_read_cached(const platform_operations*, int fd, void* buf, size_t size)
{
    return changed_after(fd, recording_read_cached(nullptr, fd, buf, size));
}

int changing_close(const platform_operations*, int fd)
{
    bool is_watched = is_watched_in_helper(fd);
    int result = recording_close(nullptr, fd);
    if (is_watched && !changed) {
        changer();
        changed = true;
    } else if (is_watched && after_read) {
        after_read();
        after_read = nullptr;
    }
    return result;
}

int old_identity_stat(const platform_operations*, const char* path, platform_file_id* id)
{
    if (scan_sees_old_identity && changed && path == watched) {
        *id = watched_id;
        return 0;
    }
    return recording_stat(nullptr, path, id);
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

    // Runs the scan on dir with the helpers on, the watched file changed by
    // change as soon as a helper has read it, or (with settle) as soon as a
    // helper's first read of it returns, and settle once it closed it.
    scan_result run_changing(const std::string& dir, const std::string& path, bool trusted,
                             bool old_identity, const std::vector<std::string>& args,
                             std::function<void()> change, std::function<void()> settle = nullptr)
    {
        use(trusted ? TRUSTED : ON, dir);
        watched = path;
        changer = std::move(change);
        after_read = std::move(settle);
        change_while_read = after_read != nullptr;
        changed = false;
        scan_sees_old_identity = old_identity;
        test_platform.open_demo = watching_open;
        test_platform.file_close = changing_close;
        if (change_while_read) {
            test_platform.file_read = changing_read;
            test_platform.file_read_cached = changing_read_cached;
        }
        test_platform.stat_demo = old_identity_stat;
        scan_result r = scan_in_process(args, dir, helpers_from);
        platform_use_host();
        EXPECT_TRUE(changed) << "a helper read " << path;
        return r;
    }
};

// A demo rewritten after a helper read it, before the scan comes to it, or
// as a helper reads it (its size kept and its time set back once read,
// which on a volume that keeps no change time nothing shows): the lines of
// a name that is not written rest on the helper's reading, as on a read of
// the scan's own a moment earlier; a move rests on the file as it is once
// taken, and moves the new contents.
TEST_F(ReadAheadChange, FileChangedBehindTheHelpersIsMovedAsItIs)
{
    std::string same_size = make_demo(10, false, 100, 2);
    same_size.insert(same_size.size() - 1, make_demo(10, false, 200, 2).size() - same_size.size(),
                     's');
    const struct {
        const char* what;
        std::string bytes;  // the new contents, 0:11.42 where the old were 0:22.85
        bool trusted;       // the clock an hour later
        bool old_identity;  // the file system shows the identity of before
        bool while_read = false;
    } cases[] = {
        {"another size", make_demo(10, false, 100, 2) + "x", true, false},
        {"the same size, its time set back", make_demo(10, false, 100, 2), true, false},
        {"within the same tick of its time stamps", make_demo(10, false, 100, 2), false, true},
        {"as a helper reads it, its size kept and its time set back", same_size, true, false, true},
    };
    for (const auto& c : cases) {
        // Without the clock an hour later every file is new, and stays.
        for (int round = 0; round < (c.trusted ? 2 : 1); round++) {
            bool moves = round == 1;
            SCOPED_TRACE(std::string(c.what) + (moves ? ", moved" : ", -n"));
            std::string top = make_temp_dir("changed");
            std::string dir = make(top, 40);
            std::string name = names_in_order(dir)[10];
            std::string path = dir + PLATFORM_SEPARATOR + name;
            ASSERT_EQ(0, write_fresh_demo_file(path, make_demo(10, false, 200, 2)));
            // Whole seconds before, where the new contents come during the
            // read, as a share's time stamps would show it.
            if (c.while_read)
                fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(10));
            const fs::file_time_type before = fs::last_write_time(path);
            const auto set_back = [&]() { fs::last_write_time(path, before); };
            scan_result r = run_changing(
                dir, path, c.trusted, c.old_identity,
                moves ? std::vector<std::string>{"-v"} : std::vector<std::string>{"-v", "-n"},
                [&]() {
                    ASSERT_EQ(0, write_fresh_demo_file(path, c.bytes));
                    if (c.trusted && !c.while_read)
                        set_back();
                },
                c.while_read ? std::function<void()>(set_back) : nullptr);
            if (moves) {
                EXPECT_EQ(c.bytes, r.after["save/" + name]);
                EXPECT_EQ(0u, r.after.count(name));
            } else {
                EXPECT_NE(std::string::npos,
                          r.out.find("file " + name + " has signature: time = 0:22.85\n"))
                    << r.out;
                EXPECT_EQ(c.bytes, r.after[name]);
            }
            remove_tree(top);
        }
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
        std::string name = names_in_order(dir)[10];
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

}  // namespace
