// Measuring ahead, in process: whole scans with the helpers off, on from
// the first name, with their readings trusted or not, and with their own
// operations failing give the same output and tree; the helpers read only
// what the scan would, within the window; and a file that changes behind
// their back is read anew by the scan.
#include "sorter/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "tests/demo_builder.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef std::map<std::string, std::string> tree;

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
std::vector<std::string> scan_opened;  // by the scan, in order
std::vector<std::string> ahead_opened;
std::vector<long> ahead_lead;  // name read by a helper minus the scan's name then
std::string scanned_dir;
std::map<std::string, long> search_order;  // name by its place in the search
std::atomic<long> scan_names{0};           // the last name the scan came to
std::atomic<long> ahead_reads{0};
std::atomic<long> ahead_closes{0};
long long clock_shift = 0;

int (*host_open_demo)(const char*, platform_file_id*);
int (*host_ahead_open)(const char*, platform_file_id*);
long (*host_ahead_read)(int, void*, size_t);
int (*host_ahead_identify)(int, platform_file_id*);
int (*host_ahead_close)(int);
long long (*host_clock)();
std::map<int, std::string> open_paths;  // the helpers' descriptors

// Notes the name the scan has come to, from the path of a candidate it
// looks at. Called under seen_lock.
void note_scan_at(const std::string& path)
{
    size_t cut = scanned_dir.size() + 1;
    if (path.compare(0, cut, scanned_dir + PLATFORM_SEPARATOR) == 0 &&
        search_order.count(path.substr(cut)) && search_order[path.substr(cut)] > scan_names)
        scan_names = search_order[path.substr(cut)];
}

int counting_open_demo(const char* path, platform_file_id* id)
{
    {
        std::lock_guard<std::mutex> held(seen_lock);
        scan_opened.push_back(path);
        note_scan_at(path);
    }
    return host_open_demo(path, id);
}

int (*host_stat)(const char*, platform_file_id*);

int counting_stat_demo(const char* path, platform_file_id* id)
{
    {
        std::lock_guard<std::mutex> held(seen_lock);
        note_scan_at(path);
    }
    return host_stat(path, id);
}

int recording_ahead_open(const char* path, platform_file_id* id)
{
    int fd = host_ahead_open(path, id);
    std::lock_guard<std::mutex> held(seen_lock);
    ahead_opened.push_back(path);
    if (fd >= 0)
        open_paths[fd] = path;
    std::string p = path;
    size_t cut = scanned_dir.size() + 1;
    if (p.compare(0, cut, scanned_dir + PLATFORM_SEPARATOR) == 0 &&
        search_order.count(p.substr(cut)))
        ahead_lead.push_back(search_order[p.substr(cut)] - scan_names);
    return fd;
}

int failing_ahead_open(const char*, platform_file_id*)
{
    return -1;
}

long failing_second_read(int fd, void* buf, size_t size)
{
    return ahead_reads++ % 2 ? -1 : host_ahead_read(fd, buf, size);
}

long (*host_ahead_read_cached)(int, void*, size_t);
std::atomic<long> cached_reads{0};

long refusing_second_cached_read(int fd, void* buf, size_t size)
{
    return cached_reads++ % 2 ? PLATFORM_WOULD_WAIT : host_ahead_read_cached(fd, buf, size);
}

int failing_identify(int, platform_file_id*)
{
    return -1;
}

int recording_ahead_close(int fd)
{
    std::string path;
    {
        std::lock_guard<std::mutex> held(seen_lock);
        path = open_paths[fd];
        open_paths.erase(fd);
    }
    int result = host_ahead_close(fd);
    ahead_closes++;
    return result;
}

long long shifted_clock()
{
    return host_clock() + clock_shift;
}

int failing_search_start(platform_search* search, const char*)
{
    search->handle = nullptr;
    return -1;
}

class ReadAhead : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_use_host();
        host_open_demo = platform_open_demo;
        host_ahead_open = platform_ahead_open_demo;
        host_ahead_read = platform_ahead_read;
        host_ahead_read_cached = platform_ahead_read_cached;
        host_ahead_identify = platform_ahead_identify;
        host_ahead_close = platform_ahead_close;
        host_clock = platform_clock_ns;
        if (!host_ahead_open)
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

    // Puts the stand-ins of m in place, on a scan of dir.
    static void use(mode m, const std::string& dir)
    {
        platform_use_host();
        read_ahead_min_names = m == OFF ? READ_AHEAD_OFF : 0;
        scan_opened.clear();
        ahead_opened.clear();
        ahead_lead.clear();
        open_paths.clear();
        ahead_reads = 0;
        ahead_closes = 0;
        clock_shift = m == ON ? 0 : HOUR_NS;
        cached_reads = 0;
        scan_names = 0;
        host_stat = platform_stat_demo;
        platform_open_demo = counting_open_demo;
        platform_stat_demo = counting_stat_demo;
        platform_ahead_open_demo = m == OPENS_FAIL ? failing_ahead_open : recording_ahead_open;
        platform_ahead_close = recording_ahead_close;
        platform_clock_ns = shifted_clock;
        if (m == SEARCH_FAILS)
            platform_ahead_search_start = failing_search_start;
        if (m == READS_FAIL) {
            platform_ahead_read = failing_second_read;
            platform_ahead_read_cached = nullptr;  // every read through the one that fails
        }
        if (m == SOME_WAIT)
            platform_ahead_read_cached = refusing_second_cached_read;
        if (m == IDENTITY_FAILS)
            platform_ahead_identify = failing_identify;
        scanned_dir = dir;
        search_order.clear();
        platform_search search;
        if (platform_search_start(&search, dir.c_str()) == 0) {
            long n = 0;
            do
                search_order[search.name] = n++;
            while (platform_search_next(&search) == 0);
            platform_search_end(&search);
        }
    }

    scan_result run(mode m, const std::vector<std::string>& args = {"-D", "-d"})
    {
        std::string top = make_temp_dir("read-ahead-run");
        std::string dir = top + "/demos";
        fs::copy(fixture_, dir, fs::copy_options::recursive);
        use(m, dir);
        scan_result o = scan_in_process(args, dir);
        for (std::vector<std::string>* paths : {&scan_opened, &ahead_opened}) {
            for (std::string& p : *paths)
                p.replace(0, dir.size(), "DIR");
        }
        platform_use_host();
        remove_tree(top);
        return o;
    }

    std::string fixture_;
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
            // Where nothing is written, most files came from the helpers:
            // the scan opened few itself.
            expect_same(off_unwritten, run(m, {"-D", "-n"}));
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

TEST_F(ReadAhead, SmallCollectionStartsNoHelper)
{
    std::string dir = make_temp_dir("read-ahead-small");
    for (int i = 0; i < READ_AHEAD_MIN_NAMES; i++)
        ASSERT_EQ(0, write_demo_file(dir + "/d" + std::to_string(i) + ".cv",
                                     make_demo(10, false, 100, 2)));
    use(TRUSTED, dir);
    read_ahead_min_names = READ_AHEAD_MIN_NAMES;
    EXPECT_EQ(0, scan_in_process({"-q", "-n"}, dir).status);
    EXPECT_TRUE(ahead_opened.empty());
    remove_tree(dir);
}

// A collection past the names' threshold still starts no helper while the
// scan gets through it in less than READ_AHEAD_MIN_NS.
// The helpers read the clock too.
std::atomic<long long> frozen_ns{0};
long long frozen_clock()
{
    return frozen_ns.load();
}
long long racing_clock()
{
    return frozen_ns.fetch_add(READ_AHEAD_MIN_NS) + READ_AHEAD_MIN_NS;
}

// Once the scan is past the names that start the helpers, it waits at each
// open until one of them has opened a file, so that a quick scan cannot
// finish before a helper that has started gets to work.
int open_after_a_helper(const char* path, platform_file_id* id)
{
    if (scan_names > READ_AHEAD_MIN_NAMES) {
        for (int waited = 0; waited < 30000; waited++) {
            {
                std::lock_guard<std::mutex> held(seen_lock);
                if (!ahead_opened.empty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return counting_open_demo(path, id);
}

TEST_F(ReadAhead, HelpersStartOnlyOnceTheScanHasTakenItsTime)
{
    std::string dir = make_temp_dir("read-ahead-quick");
    for (int i = 0; i < 4 * READ_AHEAD_MIN_NAMES; i++)
        ASSERT_EQ(0, write_demo_file(dir + "/d" + std::to_string(i) + ".cv",
                                     make_demo(10, false, 100, 2)));
    for (bool time_passes : {false, true}) {
        SCOPED_TRACE(time_passes ? "10 ms a look at the clock" : "a clock that stands still");
        use(TRUSTED, dir);
        read_ahead_min_names = READ_AHEAD_MIN_NAMES;
        frozen_ns = host_clock();
        platform_clock_ns = time_passes ? racing_clock : frozen_clock;
        // With the clock standing still no helper starts, so none can be
        // waited for.
        if (time_passes)
            platform_open_demo = open_after_a_helper;
        EXPECT_EQ(0, scan_in_process({"-q", "-n"}, dir).status);
        EXPECT_EQ(time_passes, !ahead_opened.empty());
    }
    remove_tree(dir);
}

// The stand-ins of the change tests: the helpers' close of the watched
// file calls changer, and the scan waits at its first look at a file until
// that has happened; the scan's stat can show it the identity a helper saw.
std::string watched;
platform_file_id watched_id;
std::function<void()> changer;
std::atomic<bool> changed{false};
bool scan_sees_old_identity = false;
int (*host_stat_demo)(const char*, platform_file_id*);

void wait_for_change()
{
    for (int waited = 0; !changed && waited < 5000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int watching_open(const char* path, platform_file_id* id)
{
    int fd = recording_ahead_open(path, id);
    if (fd >= 0 && path == watched)
        watched_id = *id;
    return fd;
}

int changing_close(int fd)
{
    bool is_watched;
    {
        std::lock_guard<std::mutex> held(seen_lock);
        is_watched = open_paths[fd] == watched;
    }
    int result = recording_ahead_close(fd);
    if (is_watched && !changed) {
        changer();
        changed = true;
    }
    return result;
}

int waiting_open_demo(const char* path, platform_file_id* id)
{
    wait_for_change();
    return counting_open_demo(path, id);
}

int waiting_stat_demo(const char* path, platform_file_id* id)
{
    wait_for_change();
    if (scan_sees_old_identity && path == watched) {
        *id = watched_id;
        return 0;
    }
    return host_stat_demo(path, id);
}

class ReadAheadChange : public ReadAhead
{
  protected:
    // A collection of 40 signed demos, the one at place `at` in the search
    // order given bytes (and named as the caller wants with rename).
    std::string make(const std::string& top, int count)
    {
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save");
        for (int i = 0; i < count; i++)
            EXPECT_EQ(0, write_demo_file(dir + "/a" + std::to_string(i) + ".cv",
                                         make_demo(10, false, 300 + i, 2)));
        return dir;
    }

    // The name at place at of the search of dir.
    static std::string name_at(const std::string& dir, long at)
    {
        platform_search search;
        std::string name;
        if (platform_search_start(&search, dir.c_str()) == 0) {
            for (long n = 0; name.empty(); n++) {
                if (n == at)
                    name = search.name;
                else if (platform_search_next(&search) != 0)
                    break;
            }
            platform_search_end(&search);
        }
        return name;
    }

    // Runs "demosort -v" on dir with the helpers on, the watched file
    // changed by change as soon as a helper has read it.
    scan_result run_changing(const std::string& dir, const std::string& path, bool trusted,
                             bool old_identity, const std::vector<std::string>& args,
                             std::function<void()> change)
    {
        use(trusted ? TRUSTED : ON, dir);
        host_stat_demo = platform_stat_demo;
        watched = path;
        changer = std::move(change);
        changed = false;
        scan_sees_old_identity = old_identity;
        platform_ahead_open_demo = watching_open;
        platform_ahead_close = changing_close;
        platform_open_demo = waiting_open_demo;
        platform_stat_demo = waiting_stat_demo;
        scan_result r = scan_in_process(args, dir);
        platform_use_host();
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
        ASSERT_EQ(0, write_demo_file(path, make_demo(10, false, 200, 2)));
        const fs::file_time_type before = fs::last_write_time(path);
        scan_result r = run_changing(dir, path, c.trusted, c.old_identity, {"-v", "-n"}, [&]() {
            ASSERT_EQ(0, write_demo_file(path, c.bytes));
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
        std::string top = make_temp_dir("share-changed");
        std::string dir = make(top, 40);
        std::string name = name_at(dir, 10);
        std::string path = dir + PLATFORM_SEPARATOR + name;
        ASSERT_EQ(0, write_demo_file(path, c.before));
        ASSERT_EQ(0, write_demo_file(dir + "/save/" + name, saved_bytes));
        const fs::file_time_type before = fs::last_write_time(path);
        scan_result r = run_changing(dir, path, true, true, c.args, [&]() {
            ASSERT_EQ(0, write_demo_file(path, c.after));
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
    ASSERT_EQ(0, write_demo_file(dir + "/x$1.cv", ""));
    ASSERT_EQ(0, write_demo_file(dir + "/x$2.cv", ""));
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
    ASSERT_EQ(0, write_demo_file(dir + "/" + first, fastest));
    ASSERT_EQ(0, write_demo_file(dir + "/" + second, faster));
    ASSERT_EQ(0, write_demo_file(dir + "/save/x.CV", make_demo(10, false, 200, 2)));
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
