/*
 * Checks the format of a demo's time and the summary a scan prints, whole text against whole text.
 * Each summary case lays out a temporary demo directory, arranges for chosen platform calls to
 * fail or to meet a file changed just before them, and runs the scan in this process. Expected
 * texts carry marks for the search's order and the path separator, which filled settles. The fault
 * platform is installed before calls are arranged on it, and the host platform is put back after
 * the run.
 */
#include "sorter/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sorter/pipeline.h"
#include "sorter/summary.h"
#include "tests/demo_builder.h"
#include "tests/fault_platform.h"
#include "tests/host_platform.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;

// A second is 35 counts and a minute 2100, and hundredths are cut off, not rounded: 400 is 11
// seconds and 15 counts, and 15 / 35 = 0.428 gives 0:11.42. Minutes never turn into hours, so the
// largest int, 1022611 * 2100 + 547, shows them all.
TEST(DemoTime, MinutesSecondsAndTruncatedHundredths)
{
    const struct {
        int count;
        const char* line;
    } cases[] = {
        {0, "time = 0:00.00\n"},
        {2 * 2100 + 5 * 35 + 17, "time = 2:05.48\n"},
        {2100 - 1, "time = 0:59.97\n"},
        {34, "time = 0:00.97\n"},
        {35, "time = 0:01.00\n"},
        {2100, "time = 1:00.00\n"},
        {400, "time = 0:11.42\n"},
        {150 * 2100, "time = 150:00.00\n"},
        {2147483647, "time = 1022611:15.62\n"},
    };
    for (const auto& c : cases) {
        char time[32];
        summary_format_time(time, sizeof time, c.count);
        EXPECT_EQ(c.line, "time = " + std::string(time) + "\n") << c.count;
    }
}

// The third argument gives four counts a unit: 525 makes 2100, or 1:00.00, and 350 makes 1400, or
// 0:40.00. The cases rely on which of these demos is faster.
const std::string SAVED_1_00 = make_demo(10, false, 525, 2);
const std::string MOVES_0_40 = make_demo(10, false, 350, 2);
const std::string RECORD_0_20 = make_demo(10, false, 175, 2);
const std::string SLOWER_3_20 = make_demo(10, false, 1750, 2);
const std::string BAD_SPEED = demo_header(0x0B, 0) + "\xff\xff";

// Text with "{1}" and "{2}" for the first and the second name of names,
// and paths from DIR in the host's form.
std::string filled(std::string text, const std::vector<std::string>& names)
{
    for (size_t n = 0; n < names.size(); n++) {
        const std::string mark = "{" + std::to_string(n + 1) + "}";
        // Searches from the start each time, so a name must not contain its own mark, or this
        // would not end.
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), names[n]);
    }
    // Needs the slash, so the bare DIR of "search start DIR" stays as it is. A path ends at a
    // space or newline, which lets both paths of a rename be turned in one call.
    for (size_t at = 0; (at = text.find("DIR/", at)) != std::string::npos; at += 4) {
        for (size_t i = at + 3; i < text.size() && text[i] != ' ' && text[i] != '\n'; i++) {
            if (text[i] == '/')
                text[i] = PLATFORM_SEPARATOR;
        }
    }
    return text;
}

// The summary's lines after those of the moves: the names deleted, kept
// unchanged, kept with a line and failed, then the two that count them all.
std::string others(int deleted, int unchanged, int said, int failed, const std::string& in_all,
                   const std::string& counts)
{
    // in_all brings its noun, which changes with the number (1 demo, 2 demos). In counts, moved,
    // deleted, unchanged, said and failed add up to total; replaced is a part of moved.
    return "summary: " + std::to_string(deleted) +
           " deleted\nsummary: " + std::to_string(unchanged) +
           " kept unchanged\nsummary: " + std::to_string(said) +
           " kept, with a message above\nsummary: " + std::to_string(failed) +
           " could not be moved or deleted, with a message above\nsummary: " + in_all +
           " in all\nsummary: counts " + counts + "\n";
}

const std::string NONE_MOVED =
    "summary: 0 moved into save (0 of them over a slower saved demo, now gone)\n";

// What the summary says of each name and level, where the run meets more
// than the plain case: two moves into one level, a saved demo of an
// incorrect speed, a name kept aside, one that could not go back, and a
// run that meets no name at all.
TEST(Summary, CountsEachNameAsItEnded)
{
    // In the first case save/a.CV goes from 1:00.00 to 0:40.00 to 0:20.00. Both moves replace a
    // slower demo, so moved=2 and replaced=2, but one level is counted and the old time shown is
    // that from before the run.
    const struct {
        const char* what;
        // Demos by name, "{1}" and "{2}" the first and second of a$1.cv and
        // a$2.cv in the search's order.
        std::map<std::string, std::string> files;
        // Just before each call (as the fault platform writes it, paths
        // from DIR), what is written at a path of the demo directory.
        std::vector<std::pair<std::string, std::pair<std::string, std::string>>> changes;
        std::string fails;  // a call that fails, paths from DIR
        std::string out, err;
        // 1 where a name failed or the directory could not be searched; an incorrect speed or a
        // demo kept aside leaves it 0.
        int status;
    } cases[] = {
        {"two moves into one level: the time of the last, and its name",
         {{"save/a.CV", SAVED_1_00}, {"{1}", MOVES_0_40}, {"{2}", RECORD_0_20}},
         {},
         "",
         "summary: save\\a.CV is now 0:20.00, from {2} (it was 1:00.00)\n"
         "summary: 2 moved into save (2 of them over a slower saved demo, now gone)\n"
         "summary: 1 level has a new saved demo (1 of the demos moved in was replaced again in "
         "this "
         "run)\n" +
             others(0, 0, 0, 0, "2 demos",
                    "moved=2 replaced=2 deleted=0 unchanged=0 said=0 failed=0 total=2"),
         "",
         0},
        {"a move over a saved demo of an incorrect speed: none replaced",
         {{"save/a.CV", BAD_SPEED}, {"a$1.cv", MOVES_0_40}},
         {},
         "",
         "summary: save\\a.CV is now 0:40.00, from a$1.cv (the one there had an incorrect "
         "speed)\n"
         "summary: 1 moved into save (0 of them over a slower saved demo, now gone)\n"
         "summary: 1 level has a new saved demo (0 of the demos moved in were replaced again in "
         "this run)\n" +
             others(0, 0, 0, 0, "1 demo",
                    "moved=1 replaced=0 deleted=0 unchanged=0 said=0 failed=0 total=1"),
         "file DIR/save/a.CV has incorrect speed: 11\n",
         0},
        {"slower once taken, and another demo under its name by then: kept, with its line",
         {{"save/a.CV", SAVED_1_00}, {"a$1.cv", MOVES_0_40}},
         {{"rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
           {"a$1.cv", SLOWER_3_20}},
          {"open demo DIR/.demosort-taken/a$1.cv", {"a$1.cv", RECORD_0_20}}},
         "",
         NONE_MOVED + others(0, 0, 1, 0, "1 demo",
                             "moved=0 replaced=0 deleted=0 unchanged=0 said=1 failed=0 total=1"),
         "file a$1.cv was replaced while it was sorted: the file it held is kept as "
         "a$1.cv.demosort-kept\n",
         0},
        {"slower once taken, and it cannot go back: failed",
         {{"save/a.CV", SAVED_1_00}, {"a$1.cv", MOVES_0_40}},
         {{"rename without replacing DIR/a$1.cv DIR/.demosort-taken/a$1.cv",
           {"a$1.cv", SLOWER_3_20}}},
         "rename without replacing DIR/.demosort-taken/a$1.cv DIR/a$1.cv",
         NONE_MOVED + others(0, 0, 0, 1, "1 demo",
                             "moved=0 replaced=0 deleted=0 unchanged=0 said=0 failed=1 total=1"),
         "file a$1.cv could not be put back: it is kept as .demosort-taken\\a$1.cv (Input/output "
         "error)\n",
         1},
        {"the directory cannot be searched: no demo met",
         {{"a$1.cv", MOVES_0_40}},
         {},
         "search start DIR",
         NONE_MOVED + others(0, 0, 0, 0, "0 demos",
                             "moved=0 replaced=0 deleted=0 unchanged=0 said=0 failed=0 total=0"),
         "Could not read directory DIR: Input/output error\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string top = make_temp_dir("summary");
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save");
        std::vector<std::string> order;
        // The host decides the order of a search, so cases that depend on it first create both
        // names empty and note the order found. The contents are written below, once the marks can
        // be filled.
        if (c.files.count("{1}")) {
            for (const char* name : {"a$1.cv", "a$2.cv"})
                ASSERT_EQ(0, write_demo_file(dir + "/" + name, ""));
            platform_search search;
            if (platform_host.search_start(&platform_host, &search, dir.c_str()) == 0) {
                do
                    order.push_back(search.name);
                while (platform_host.search_next(&platform_host, &search) == 0);
                platform_host.search_end(&platform_host, &search);
            }
            ASSERT_EQ(2u, order.size());
        }
        for (const auto& file : c.files)
            ASSERT_EQ(0, write_demo_file(dir + "/" + filled(file.first, order), file.second));
        fault_install();
        const auto in_dir = [&](const std::string& call) {
            // Separators are turned while DIR still marks the paths; after dir is put in, filled
            // would find nothing to turn.
            std::string at = filled(call, {});
            for (size_t i; (i = at.find("DIR")) != std::string::npos;)
                at.replace(i, 3, dir);
            return at;
        };
        // In the case kept aside, a$1.cv becomes the 3:20.00 demo just before it is taken, so the
        // taken file is slower than the saved 1:00.00. Another demo then appears under its name
        // before the taken one is opened, so it cannot go back there.
        for (const auto& change : c.changes) {
            const std::string path = dir + "/" + change.second.first, bytes = change.second.second;
            // Captured by value, since the function runs during the scan, when this pass's path
            // and bytes are gone.
            fault_before_call(in_dir(change.first),
                              [path, bytes]() { EXPECT_EQ(0, write_demo_file(path, bytes)); });
        }
        if (!c.fails.empty())
            fault_fail_call(in_dir(c.fails), 0);
        scan_result r = scan_in_process({"--summary", "-q"}, dir, READ_AHEAD_OFF);
        platform_use_host();
        EXPECT_EQ(filled(c.out, order), r.out);
        EXPECT_EQ(filled(c.err, order), r.err);
        EXPECT_EQ(c.status, r.status);
        remove_tree(top);
    }
}

}  // namespace
