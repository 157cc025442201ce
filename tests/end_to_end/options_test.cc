// The long options: help and the version on standard output, a dry run
// that prints the run and writes nothing, and the summary of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

using tree = file_tree;

const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string S600 = make_demo(10, false, 150, 2);  // 0:17.14
const std::string U400 = make_demo(10, false, 100, 1);  // no signature
const std::string CUT = make_demo(10, false, 100, 0);   // no terminator

std::string help_text()
{
    std::string usage = host_usage();
    return usage + host_lines("   --dry-run prints every move and delete the run would make, and"
                              " changes nothing\n"
                              "   --summary prints at the end the new times and what became of"
                              " every demo\n"
                              "   --help prints this text\n"
                              "   --version prints the version\n"
                              "Only the second letter of a one-dash option counts: -dry is -d.\n"
                              "-n -d deletes every demo, the best ones too.\n");
}

class Options : public ::testing::Test
{
  protected:
    void SetUp() override { root_ = make_temp_dir("options"); }
    void TearDown() override { remove_tree(root_); }

    // A collection with a bit of everything: a level whose attempts beat
    // each other and a slower saved demo, one that loses, an unsigned
    // demo, a cut one, a saved demo of its own, and (where links are
    // told) a saved demo that links to a demo, which stays; or no save
    // directory.
    void make_collection(const std::string& dir, bool saved)
    {
        std::filesystem::create_directories(dir);
        if (saved) {
            std::filesystem::create_directories(dir + "/save");
            ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", S600));
            ASSERT_EQ(0, write_demo_file(dir + "/save/c.CV", S300));
            // Not where a link is no link (Wine), nor where it cannot be
            // read back (an sshfs share).
            std::error_code error;
            if (!on_windows()) {
                std::filesystem::create_symlink("../b$1.cv", dir + "/save/l.CV");
                if (std::filesystem::read_symlink(dir + "/save/l.CV", error).empty())
                    std::filesystem::remove(dir + "/save/l.CV");
            }
        }
        ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", S400));
        ASSERT_EQ(0, write_demo_file(dir + "/a$2.cv", S300));
        ASSERT_EQ(0, write_demo_file(dir + "/b$1.cv", S400));
        ASSERT_EQ(0, write_demo_file(dir + "/c$1.cv", S600));
        ASSERT_EQ(0, write_demo_file(dir + "/u.cv", U400));
        ASSERT_EQ(0, write_demo_file(dir + "/cut.cv", CUT));
        // One save name where the host ignores case (Windows), two where
        // it does not: the second, of the same time, moves or stays as the
        // host sees it.
        ASSERT_EQ(0, write_demo_file(dir + "/k$1.cv", S400));
        ASSERT_EQ(0, write_demo_file(dir + "/K$2.cv", S400));
    }
    std::string root_;
};

TEST_F(Options, HelpAndVersionOnStandardOutput)
{
    struct option_case {
        std::vector<std::string> args;
        std::string out;
        const char* wrong;  // what the line before the usage text says, or null
    };
    // In the host's form, each.
    std::vector<option_case> cases = {
        {{"--help"}, help_text(), nullptr},
        {{"-v", "--help", "dir"}, help_text(), nullptr},
        {{"-x", "--version"}, host_lines("demosort " DEMOSORT_VERSION "\n"), nullptr},
        {{"--version"}, host_lines("demosort " DEMOSORT_VERSION "\n"), nullptr},
        {{"--"}, "", "unknown option --"},
        {{"--helpme"}, "", "unknown option --helpme"},
        {{"--dry"}, "", "unknown option --dry"},
        {{"--bogus"}, "", "unknown option --bogus"},
        {{"--dryrun", "dir"}, "", "unknown option --dryrun"},
        {{"-h"}, "", "unknown option -h"},
        {{"-"}, "", "unknown option -"},
        {{"dir", "--help"}, "", "an option after the directory: --help"},
        {{"r9", "-v"}, "", "an option after the directory: -v"},
        {{"-v", "one", "two"}, "", "one directory at most, after the options; a second one: two"},
    };
    // Windows's own way to ask; elsewhere a folder of that name. A switch
    // of Windows' own form, before or after the directory, is said to be
    // none of the program's.
    if (on_windows()) {
        cases.push_back({{"/?"}, help_text(), nullptr});
        cases.push_back({{"/v", "c:\\d6"},
                         "",
                         "one directory at most, after the options; a second one: c:\\d6; options "
                         "begin with -, as in -v"});
        cases.push_back(
            {{"c:\\d6", "/v"},
             "",
             "one directory at most, after the options; a second one: /v; options begin "
             "with -, as in -v"});
    } else {
        cases.push_back(
            {{"/v", "dir"}, "", "one directory at most, after the options; a second one: dir"});
    }
    for (const option_case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        run_result r = run_demosort(c.args, root_);
        EXPECT_EQ(c.out, r.out);
        // The host's form of a path, but for the switch named as it is.
        std::string err = c.wrong ? host_usage_error(c.wrong) : "";
        size_t at = err.find(": \\v;");
        if (at != std::string::npos)
            err[at + 2] = '/';
        EXPECT_EQ(err, r.err);
        EXPECT_EQ(c.wrong ? 43 : 0, r.status);
    }
    EXPECT_EQ(tree{}, list_tree(root_));
}

// A directory that holds nothing to sort ends with -1 and no word, as it
// always did, unless the switches ask to be told: what was there is said.
// A save directory is refused, but for "save/.".
// The version is CMake's (the project's), which the program prints and
// the zips bear; the Debian changelog, NEWS and the manual page name the
// same release.
TEST_F(Options, EveryTextNamesTheVersionOfTheBuild)
{
    const std::string source = DEMOSORT_SOURCE_DIR;
    const std::string version = DEMOSORT_VERSION;
    std::string changelog = read_file(source + "/debian/changelog");
    EXPECT_EQ("demosort (" + version + ") ", changelog.substr(0, changelog.find("unstable")));
    std::string news = read_file(source + "/NEWS");
    size_t release = news.find("\ndemosort ");
    ASSERT_NE(std::string::npos, release);
    EXPECT_EQ("demosort " + version + " (",
              news.substr(release + 1, news.find('(', release) - release));
    std::string manual = read_file(source + "/doc/demosort.1");
    EXPECT_NE(std::string::npos,
              manual.substr(0, manual.find('\n')).find("\"demosort " + version + "\""));
}

TEST_F(Options, WhatWasFoundIsSaidWhereTheSwitchesAsk)
{
    std::filesystem::create_directories(root_ + "/empty");
    std::filesystem::create_directories(root_ + "/c8/save");
    std::filesystem::create_directories(root_ + "/c8/Save");
    ASSERT_EQ(0, write_demo_file(root_ + "/notes.txt", "notes"));
    ASSERT_EQ(0, write_demo_file(root_ + "/lvl01$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(root_ + "/c8/save/a.CV", S400));
    const std::string refused =
        " is a save directory: give the directory that holds it, or c8/save/. to sort this one"
        " all the same\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {{"nowhere"}, "", 255},
        {{"-v", "nowhere"}, "directory nowhere does not exist\n", 255},
        {{"--summary", "nowhere"}, "directory nowhere does not exist\n", 255},
        {{"-v", "notes.txt"},
         "notes.txt is not a directory: give the one that holds the demos\n",
         255},
        {{"-v", "lvl01$1.cv"},
         "lvl01$1.cv is not a directory: give the one that holds the demos\n",
         255},
        {{"-q", "empty"}, "", 255},
        {{"-v", "empty"}, "directory empty holds no demo (no *.cv file)\n", 255},
        {{"--summary", "empty"}, "directory empty holds no demo (no *.cv file)\n", 255},
        {{"-v", "c8/save"}, "c8/save" + refused, 43},
        {{"c8/save/"}, "c8/save/" + refused, 43},
        {{"c8/save//"}, "c8/save//" + refused, 43},
        {{"-v", "c8/save/."}, "", 0},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(host_text(a));
        run_result r = run_demosort(args, root_);
        // The save directory's line names the program as it was started.
        EXPECT_EQ((c.status == 43 ? host_program() + ": " : "") + host_text(c.err), r.err);
        EXPECT_EQ(c.status, r.status);
    }
    // Only "save/." was sorted: into save/save.
    EXPECT_EQ(S400, list_tree(root_)["c8/save/save/a.CV"]);
    if (on_windows()) {
        // A Windows player's switch for an option is a word of its own.
        run_result r = run_demosort({"/v"}, root_);
        EXPECT_EQ("directory /v does not exist; options begin with -, as in -v\r\n", r.err);
        EXPECT_EQ(255, r.status);
    }
}

// The lines of text, each without its line end.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool is_write_line(const std::string& line)
{
    return line.rfind("renaming ", 0) == 0 || line.rfind("deleting ", 0) == 0;
}

// A run's summary line as a dry run says it: what would be.
std::string as_dry(std::string line)
{
    if (line.rfind("summary: ", 0) != 0)
        return line;
    const std::pair<const char*, const char*> words[] = {
        {" is now ", " would be "},
        {"(it was ", "(it is "},
        {"(there was none)", "(there is none)"},
        {"(the one there had ", "(the one there has "},
        {" moved into save (", " would be moved into save ("},
        {", now gone)", ", which would go)"},
        {" kept unchanged", " would be kept unchanged"},
        {" kept, with a message above", " would be kept, with a message above"},
        {" level has a new saved demo", " level would have a new saved demo"},
        {" levels have a new saved demo", " levels would have a new saved demo"},
        {" moved in was replaced again", " moved in would be replaced again"},
        {" moved in were replaced again", " moved in would be replaced again"},
    };
    for (const auto& w : words) {
        size_t at = line.find(w.first);
        if (at != std::string::npos)
            line.replace(at, strlen(w.first), w.second);
    }
    const std::string deleted = " deleted";
    if (line.size() > deleted.size() &&
        line.compare(line.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        line.find("could not") == std::string::npos)
        line.replace(line.size() - deleted.size(), deleted.size(), " would be deleted");
    return line;
}

// A dry run prints every move and delete the run makes, whatever -q and
// -v say, and every other line as the run prints it; it writes nothing.
TEST_F(Options, DryRunPrintsTheRunAndTouchesNothing)
{
    const std::vector<std::vector<std::string>> switches = {
        {},
        {"-v"},
        {"-d"},
        {"-d", "-v"},
        {"-n", "-d", "-v"},
        {"-q", "-d"},
        {"-q"},
        {"-D", "-d"},
        {"-t", "-d"},
        {"--summary", "-d"},
        {"--summary"},
        {"-q", "--summary", "-d"},
    };
    for (int saved = 0; saved < 2; saved++)
        for (const std::vector<std::string>& options : switches) {
            std::string trace = saved ? "saved demos:" : "no save directory:";
            for (const std::string& a : options)
                trace += " " + a;
            SCOPED_TRACE(trace);
            // Copies under the same name, so that their lines are alike.
            for (const char* copy : {"/real", "/dry", "/told"}) {
                remove_tree(root_ + copy);
                make_collection(root_ + copy + "/demos", saved);
            }
            const tree before = list_tree(root_ + "/dry");
            std::vector<std::string> args = options;
            args.push_back("demos");
            run_result real = run_demosort(args, root_ + "/real");
            // The same writes, each with its line: -q and -v change only
            // what is printed.
            std::vector<std::string> telling = {"-v", "demos"};
            for (const std::string& o : options) {
                if (o != "-q")
                    telling.insert(telling.end() - 2, o);
            }
            run_result told = run_demosort(telling, root_ + "/told");
            args.insert(args.begin(), "--dry-run");
            run_result dry = run_demosort(args, root_ + "/dry");
            std::vector<std::string> writes, dry_writes, others, dry_others;
            for (const std::string& line : lines_of(told.out)) {
                if (is_write_line(line))
                    writes.push_back(line);
            }
            for (const std::string& line : lines_of(real.out)) {
                if (!is_write_line(line))
                    others.push_back(as_dry(line));
            }
            for (const std::string& line : lines_of(dry.out))
                (is_write_line(line) ? dry_writes : dry_others).push_back(line);
            EXPECT_FALSE(writes.empty());
            EXPECT_EQ(writes, dry_writes);
            EXPECT_EQ(others, dry_others);
            EXPECT_EQ(real.err, dry.err);
            EXPECT_EQ(real.status, dry.status);
            EXPECT_EQ(before, list_tree(root_ + "/dry"));
            EXPECT_NE(before, list_tree(root_ + "/real"));
        }
}

// A candidate that is a relative link would lead elsewhere from save: the
// dry run says that its move would fail, as the run does.
TEST_F(Options, DryRunSaysARelativeLinkWouldBreak)
{
    if (on_windows())
        GTEST_SKIP() << "symbolic links are a Linux matter here";
    for (const char* run : {"real", "dry"}) {
        std::string dir = root_ + "/" + run + "/demos";
        std::filesystem::create_directories(dir);
        ASSERT_EQ(0, write_demo_file(dir + "/real.bin", S300));
        std::filesystem::create_symlink("real.bin", dir + "/rel$1.cv");
    }
    const tree before = list_tree(root_ + "/dry");
    run_result real = run_demosort({"demos"}, root_ + "/real");
    run_result dry = run_demosort({"--dry-run", "demos"}, root_ + "/dry");
    EXPECT_EQ("renaming rel$1.cv to save\\rel.CV\n", real.out);
    EXPECT_EQ("Could not move rel$1.cv to save\\rel.CV: a relative link would break there\n",
              real.err);
    EXPECT_EQ(1, real.status);
    EXPECT_EQ(real.out, dry.out);
    EXPECT_EQ(real.err, dry.err);
    EXPECT_EQ(real.status, dry.status);
    EXPECT_EQ(before, list_tree(root_ + "/dry"));
}

// What a run cut short left, and what stands where the lock file or save
// would be: the dry run says what the run says, and ends as it ends.
TEST_F(Options, DryRunSaysWhatTheRunSaysOfWhatIsThere)
{
    const struct {
        const char* what;
        std::function<void(const std::string& demos)> make;
        bool links;  // needs symbolic links
    } cases[] = {
        {"a taken demo that is a link, and the demo it leads to",
         [](const std::string& demos) {
             ASSERT_EQ(0, write_demo_file(demos + "/e$1.cv", S300));
             std::filesystem::create_directories(demos + "/.demosort-taken");
             // As it was taken: back beside the demos, it leads to e$1.cv.
             std::filesystem::create_symlink("e$1.cv", demos + "/.demosort-taken/l$1.cv");
         },
         true},
        {"a directory in the lock file's place",
         [](const std::string& demos) {
             ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S300));
             std::filesystem::create_directories(demos + "/save/.demosort-lock");
         },
         false},
        {"a link in the lock file's place",
         [](const std::string& demos) {
             ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S300));
             std::filesystem::create_directories(demos + "/save");
             std::filesystem::create_symlink("elsewhere", demos + "/save/.demosort-lock");
         },
         true},
        {"a file in save's place",
         [](const std::string& demos) {
             ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S300));
             ASSERT_EQ(0, write_demo_file(demos + "/save", "not a directory"));
         },
         false},
        // Each link reaches its file from save too, through a link to one
        // directory in each: the dry run follows it from where it moved,
        // as a link that a faster attempt replaces. Eight levels of a link
        // and a faster attempt, so that some list the link first whatever
        // the order of the listing.
        {"relative links moved into save, then faster attempts",
         [](const std::string& demos) {
             const std::string faster = make_demo(10, false, 50, 2);  // 0:05.71
             std::filesystem::create_directories(demos + "/../store");
             std::filesystem::create_directories(demos + "/save");
             std::filesystem::create_symlink("../store", demos + "/s");
             std::filesystem::create_symlink("../../store", demos + "/save/s");
             for (char level = 'a'; level <= 'h'; level++) {
                 std::string l(1, level);
                 ASSERT_EQ(0, write_demo_file(demos + "/../store/" + l + ".bin", S300));
                 std::filesystem::create_symlink("s/" + l + ".bin", demos + "/" + l + "$1.cv");
                 ASSERT_EQ(0, write_demo_file(demos + "/" + l + "$2.cv", faster));
             }
             ASSERT_EQ(0, write_demo_file(demos + "/cut.cv", CUT));
         },
         true},
        {"a directory under the save name",
         [](const std::string& demos) {
             ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S300));
             std::filesystem::create_directories(demos + "/save/a.CV");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.links && on_windows()) {
            std::cout << "skipped: " << c.what << ": symbolic links are a Linux matter here\n";
            continue;
        }
        for (const char* run : {"real", "dry"}) {
            remove_tree(root_ + "/" + run);
            std::filesystem::create_directories(root_ + "/" + run + "/demos");
            c.make(root_ + "/" + run + "/demos");
        }
        tree before;
        try {
            before = list_tree(root_ + "/dry");
        } catch (const std::filesystem::filesystem_error& e) {
            // sshfs through sftp-server reads no link that climbs with "..".
            std::cout << "skipped: " << c.what << ": " << e.what() << "\n";
            continue;
        }
        run_result real = run_demosort({"-v", "demos"}, root_ + "/real");
        run_result dry = run_demosort({"--dry-run", "-v", "demos"}, root_ + "/dry");
        EXPECT_NE("", real.err);
        EXPECT_EQ(real.out, dry.out);
        EXPECT_EQ(real.err, dry.err);
        EXPECT_EQ(real.status, dry.status);
        EXPECT_EQ(before, list_tree(root_ + "/dry"));
    }
}

// A run holds descriptors for its lock, and a dry run as many: a limit on
// open files that leaves none to spare meets both alike.
TEST_F(Options, DryRunMeetsALimitOnOpenFilesAsTheRunDoes)
{
    if (on_windows())
        GTEST_SKIP() << "Windows has no limit on open files that a run could reach";
    for (int nofile : {4, 5, 6, 8}) {
        SCOPED_TRACE("at most " + std::to_string(nofile) + " open files");
        remove_tree(root_ + "/real");
        remove_tree(root_ + "/dry");
        make_collection(root_ + "/real/demos", true);
        make_collection(root_ + "/dry/demos", true);
        const tree before = list_tree(root_ + "/dry");
        run_result real =
            run_native(native_program(), {"-d", "-v", "demos"}, root_ + "/real", -1, nofile);
        run_result dry = run_native(native_program(), {"--dry-run", "-d", "-v", "demos"},
                                    root_ + "/dry", -1, nofile);
        EXPECT_EQ(real.out, dry.out);
        EXPECT_EQ(real.err, dry.err);
        EXPECT_EQ(real.status, dry.status);
        EXPECT_EQ(before, list_tree(root_ + "/dry"));
    }
}

TEST_F(Options, SummaryNamesTheNewTimesAndCountsEveryDemoOnce)
{
    // What becomes of each name does not hang on the order of the listing.
    const std::string dir = root_ + "/demos";
    std::filesystem::create_directories(dir + "/save");
    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", S600));
    ASSERT_EQ(0, write_demo_file(dir + "/save/c.CV", S300));
    ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(dir + "/b$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(dir + "/c$1.cv", S600));
    ASSERT_EQ(0, write_demo_file(dir + "/c$2.cv", S600));
    ASSERT_EQ(0, write_demo_file(dir + "/u.cv", U400));
    ASSERT_EQ(0, write_demo_file(dir + "/cut.cv", CUT));
    // A demo that stays beside a saved demo that measures 0, with its line.
    ASSERT_EQ(0, write_demo_file(dir + "/save/z.CV", ""));
    ASSERT_EQ(0, write_demo_file(dir + "/z$1.cv", S400));
    const std::string counts =
        "summary: 2 moved into save (1 of them over a slower saved demo, now gone)\n"
        "summary: 2 levels have a new saved demo (0 of the demos moved in were replaced again in "
        "this run)\n"
        "summary: 3 deleted\n"
        "summary: 0 kept unchanged\n"
        "summary: 2 kept, with a message above\n"
        "summary: 0 could not be moved or deleted, with a message above\n"
        "summary: 7 demos in all\n"
        "summary: counts moved=2 replaced=1 deleted=3 unchanged=0 said=2 failed=0 total=7\n";
    const std::vector<std::string> order = demo_names_in_order(root_, "demos");
    run_result r = run_demosort({"--summary", "-q", "-d", "demos"}, root_);
    const std::string a = "summary: save\\a.CV is now 0:11.42, from a$1.cv (it was 0:17.14)\n";
    const std::string b = "summary: save\\b.CV is now 0:11.42, from b$1.cv (there was none)\n";
    bool a_first = std::find(order.begin(), order.end(), "a$1.cv") <
                   std::find(order.begin(), order.end(), "b$1.cv");
    EXPECT_EQ(host_text(a_first ? a + b : b + a) + host_lines(counts), r.out);
    std::string err;
    for (const std::string& name : order) {
        if (name == "cut.cv")
            err += host_text("file cut.cv has no terminator byte\n");
        if (name == "z$1.cv")
            err += host_text("file z$1.cv stays: its saved demo save\\z.CV measures 0:00.00\n");
    }
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(0, r.status);
}

// Attempts of one level that beat each other in the order of the listing
// are each moved into save, and each but the first replaces the one moved
// in before it: the summary says how many levels gained a saved demo, and
// how many of the demos moved in were replaced again, so that what save
// holds afterwards adds up.
TEST_F(Options, SummarySaysWhatSaveGains)
{
    const std::string dir = root_ + "/demos";
    std::filesystem::create_directories(dir);
    const std::map<std::string, std::string> attempts = {
        {"x$1.cv", S600}, {"x$2.cv", S400}, {"x$3.cv", S300}};
    for (const auto& kv : attempts)
        ASSERT_EQ(0, write_demo_file(dir + "/" + kv.first, kv.second));
    // Moved: each attempt faster than those before it in the listing.
    long moved = 0;
    std::string best;
    for (const std::string& name : demo_names_in_order(root_, "demos")) {
        if (best.empty() || attempts.at(name).size() < attempts.at(best).size()) {
            best = name;
            moved++;
        }
    }
    run_result r = run_demosort({"--summary", "-q", "demos"}, root_);
    const std::string again = std::to_string(moved - 1);
    const std::string gains = "summary: 1 level has a new saved demo (" + again +
                              " of the demos moved in " + (moved - 1 == 1 ? "was" : "were") +
                              " replaced again in this run)\n";
    EXPECT_NE(std::string::npos, r.out.find(host_lines(gains))) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find(host_lines("summary: counts moved=" + std::to_string(moved) +
                                    " replaced=" + again + " ")))
        << r.out;
    tree saved;
    for (const auto& kv : list_tree(dir)) {
        if (kv.first.rfind("save", 0) == 0)
            saved.insert(kv);
    }
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/x.CV", S300}}), saved);
}

// On a table of collections and switches, every *.cv name is counted in
// exactly one line, the counts add up to the names met, and a line names
// each level whose saved demo the run made or replaced.
TEST_F(Options, SummaryCountsAddUpToTheNamesMet)
{
    const std::vector<std::vector<std::string>> switches = {
        {"--summary"}, {"--summary", "-d"}, {"--summary", "-n", "-d"}, {"--summary", "-q", "-d"}};
    for (int collection = 0; collection < 4; collection++)
        for (const auto& options : switches) {
            std::string trace = "collection " + std::to_string(collection) + ":";
            for (const std::string& o : options)
                trace += " " + o;
            SCOPED_TRACE(trace);
            remove_tree(root_ + "/demos");
            const std::string dir = root_ + "/demos";
            make_collection(dir, collection % 2 == 0);
            if (collection >= 2) {
                // More levels, a directory named like a demo, a save
                // directory in the way of a move, and two of one level.
                std::filesystem::create_directories(dir + "/dir.cv");
                std::filesystem::create_directories(dir + "/save/in.CV");
                ASSERT_EQ(0, write_demo_file(dir + "/in$1.cv", S300));
                for (int level = 0; level < 12; level++)
                    for (int attempt = 0; attempt < 3; attempt++)
                        ASSERT_EQ(0, write_demo_file(dir + "/m" + std::to_string(level) + "$" +
                                                         std::to_string(attempt) + ".cv",
                                                     make_demo(10, false,
                                                               100 + level * 7 + (attempt * 13) % 5,
                                                               attempt == 1 ? 1 : 2)));
            }
            const tree before = list_tree(dir);
            long names = (long)demo_names_in_order(root_, "demos").size();
            std::vector<std::string> args = options;
            args.push_back("demos");
            run_result r = run_demosort(args, root_);
            const tree after = list_tree(dir);
            long moved = -1, replaced = -1, deleted = -1, unchanged = -1, said = -1, failed = -1,
                 total = -1;
            size_t records = 0;
            for (const std::string& line : lines_of(r.out)) {
                if (line.rfind("summary: counts ", 0) == 0)
                    sscanf(line.c_str(),
                           "summary: counts moved=%ld replaced=%ld deleted=%ld unchanged=%ld "
                           "said=%ld failed=%ld total=%ld",
                           &moved, &replaced, &deleted, &unchanged, &said, &failed, &total);
                records += line.rfind(host_text("summary: save\\"), 0) == 0;
            }
            EXPECT_EQ(names, total);
            EXPECT_EQ(total, moved + deleted + unchanged + said + failed);
            EXPECT_LE(replaced, moved);
            // A saved demo made or changed by the run is named once.
            size_t changed = 0;
            for (const auto& kv : after) {
                if (kv.first.rfind("save/", 0) == 0 && kv.second != "<dir>" &&
                    kv.first.find(".demosort") == std::string::npos) {
                    auto was = before.find(kv.first);
                    changed += was == before.end() || was->second != kv.second;
                }
            }
            EXPECT_EQ(changed, records);
        }
}

}  // namespace
