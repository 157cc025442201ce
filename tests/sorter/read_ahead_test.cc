// The read-ahead in process: whole scans with it off, on from the first
// name, and with its own operations failing or recording, give the same
// output and tree; it hints only what the scan opens, and no further ahead
// than its window.
#include "sorter/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/command_line.h"
#include "sorter/scan.h"
#include "tests/demo_builder.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef std::map<std::string, std::string> tree;

enum mode { OFF, ON, SEARCH_FAILS, HINTS_FAIL, RECORDING, RECORDING_CACHED };

// What the stand-ins saw; the scan and the helpers both write it.
std::mutex seen_lock;
std::vector<std::string> scan_opened;  // by the scan, in order
std::atomic<long> scan_opens{0};
std::vector<std::string> hinted;
std::vector<long> hinted_lead;  // name hinted minus the scan's name then
std::string scanned_dir;
std::map<std::string, long> search_order;  // name by its place in the search

int (*host_open_demo)(const char*, platform_file_id*);
long long (*host_prefetch)(const char*, long long, int);

int counting_open_demo(const char* path, platform_file_id* id)
{
    {
        std::lock_guard<std::mutex> held(seen_lock);
        scan_opened.push_back(path);
    }
    scan_opens++;
    return host_open_demo(path, id);
}

int failing_search_start(platform_search* search, const char*)
{
    search->handle = nullptr;
    return -1;
}

long long failing_prefetch(const char*, long long, int)
{
    return -1;
}

long long recording_prefetch(const char* path, long long max_bytes, int /*only_uncached*/)
{
    // The scan comes to name n after opening both files of each name
    // before it.
    long scan_at = scan_opens / 2;
    {
        std::lock_guard<std::mutex> held(seen_lock);
        hinted.push_back(path);
        std::string candidate = path;
        size_t cut = scanned_dir.size() + 1;
        if (candidate.compare(0, cut, scanned_dir + PLATFORM_SEPARATOR) == 0 &&
            search_order.count(candidate.substr(cut)))
            hinted_lead.push_back(search_order[candidate.substr(cut)] - scan_at);
    }
    // Every file counts as not in the cache, or the helpers would leave.
    return host_prefetch ? host_prefetch(path, max_bytes, 0) : 1;
}

long long recording_cached_prefetch(const char* path, long long max_bytes, int only_uncached)
{
    recording_prefetch(path, max_bytes, only_uncached);
    return host_prefetch(path, max_bytes, only_uncached);
}

class ReadAhead : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_use_host();
        host_open_demo = platform_open_demo;
        host_prefetch = platform_prefetch_file;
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
        remove_tree(fixture_);
    }

    void put(const std::string& path, const std::string& bytes)
    {
        ASSERT_EQ(0, write_demo_file(fixture_ + "/" + path, bytes));
    }

    scan_result run(mode m)
    {
        platform_use_host();
        read_ahead_min_names = m == OFF ? READ_AHEAD_OFF : 0;
        scan_opened.clear();
        scan_opens = 0;
        hinted.clear();
        hinted_lead.clear();
        platform_open_demo = counting_open_demo;
        if (m == SEARCH_FAILS)
            platform_ahead_search_start = failing_search_start;
        if (m == HINTS_FAIL)
            platform_prefetch_file = failing_prefetch;
        if (m == RECORDING)
            platform_prefetch_file = recording_prefetch;
        if (m == RECORDING_CACHED)
            platform_prefetch_file = recording_cached_prefetch;

        std::string top = make_temp_dir("read-ahead-run");
        std::string dir = top + "/demos";
        fs::copy(fixture_, dir, fs::copy_options::recursive);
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
        scan_result o = scan_in_process({"-v", "-d"}, dir);
        for (std::vector<std::string>* paths : {&scan_opened, &hinted}) {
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

TEST_F(ReadAhead, OnOffAndFailingGiveTheSameRun)
{
    const scan_result off = run(OFF);
    const std::vector<std::string> opened_off = scan_opened;
    // The saved path that is a directory makes one move fail.
    ASSERT_EQ(SCAN_WRITE_FAILED, off.status);
    ASSERT_NE(std::string::npos, off.out.find("renaming"));
    for (mode m : {ON, SEARCH_FAILS, HINTS_FAIL, RECORDING}) {
        SCOPED_TRACE(m);
        expect_same(off, run(m));
        // The scan opens the very same files in the same order.
        EXPECT_EQ(opened_off, scan_opened);
    }
}

TEST_F(ReadAhead, HintsOnlyWhatTheScanOpensWithinItsWindow)
{
    scan_result o = run(RECORDING);
    ASSERT_EQ(SCAN_WRITE_FAILED, o.status);
    if (!host_prefetch && hinted.empty())
        GTEST_SKIP() << "no read-ahead on this host";
    ASSERT_FALSE(hinted.empty());
    std::set<std::string> opened(scan_opened.begin(), scan_opened.end());
    for (const std::string& path : hinted)
        EXPECT_TRUE(opened.count(path)) << path << " was hinted but the scan never opens it";
    ASSERT_GT(hinted_lead.size(), 100u);
    for (long lead : hinted_lead)
        EXPECT_LE(lead, READ_AHEAD_NAMES + 1);
    // A saved demo shared by ten attempts is hinted once.
    std::multiset<std::string> saved;
    for (const std::string& path : hinted) {
        if (path.find("save") != std::string::npos)
            saved.insert(path);
    }
    for (const std::string& path : saved)
        EXPECT_EQ(1u, saved.count(path)) << path;
}

TEST_F(ReadAhead, CollectionInTheCacheLetsTheHelpersLeave)
{
    if (!host_prefetch)
        GTEST_SKIP() << "no read-ahead on this host";
    run(OFF);  // every file in the cache
    expect_same(run(OFF), run(RECORDING_CACHED));
    // The first names are checked, found in the cache, and the helpers
    // leave: a few names more at most, of 400.
    EXPECT_LT(hinted_lead.size(), (size_t)READ_AHEAD_CACHED_NAMES + READ_AHEAD_THREADS + 8);
}

TEST_F(ReadAhead, SmallCollectionStartsNoHelper)
{
    read_ahead_min_names = READ_AHEAD_MIN_NAMES;
    platform_prefetch_file = recording_prefetch;
    hinted.clear();
    std::string dir = make_temp_dir("read-ahead-small");
    for (int i = 0; i < READ_AHEAD_MIN_NAMES; i++)
        ASSERT_EQ(0, write_demo_file(dir + "/d" + std::to_string(i) + ".cv",
                                     make_demo(10, false, 100, 2)));
    EXPECT_EQ(0, scan_in_process({"-q", "-n"}, dir).status);
    EXPECT_TRUE(hinted.empty());
    remove_tree(dir);
}

}  // namespace
