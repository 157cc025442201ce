// Whole runs with one platform operation failing at a time: each call of
// each operation in turn, with the replace both in one step and as a copy
// across volumes. No demo may be lost, no partial or temporary file left,
// and the output stays what it is without the fault, but for the one line
// that says what failed (and the lines of a demo left alone because of
// it), or stops short where the search itself gave out; a fault that no
// line names is one of the few silent by design. A failed move or delete,
// and only that, ends the run with status 1. What a failed step leaves in
// a private directory, the next run puts back; the lock file of a run
// that could not lock it, the next run removes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/command_line.h"
#include "sorter/demo_paths.h"
#include "sorter/pipeline.h"
#include "sorter/scan.h"
#include "tests/demo_builder.h"
#include "tests/fault_platform.h"
#include "tests/host_platform.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

struct outcome {
    int status;
    std::string out, err;
    tree after;
    int calls[FAULT_COUNT];
    tree next;  // after the next run, without the fault, where this one left a private file
    std::string failed;  // the call that failed, its paths in DIR
};

// Whether t holds what the next run tidies up: a private directory, or the
// lock file of a run that could not lock it.
bool left_for_the_next_run(const tree& t)
{
    for (const auto& kv : t) {
        if (kv.first.find(PLATFORM_PRIVATE_NAME) != std::string::npos ||
            kv.first.find(PLATFORM_LOCK_NAME) != std::string::npos)
            return true;
    }
    return false;
}

// One run of "demosort -v -d" over a fresh copy of fixture, the read-ahead
// beside every fault, and the next run where it left something for that.
outcome run_once(const std::string& fixture, fault_op op, int nth)
{
    std::string top = make_temp_dir("fault");
    std::string dir = top + "/demos";
    copy_tree(fixture, dir);
    fault_set(op, nth);
    scan_result r = scan_in_process({"-v", "-d"}, dir, 0);
    outcome o = {r.status, r.out, r.err, r.after, {}, r.after, fault_failed_call};
    for (int i = 0; i < FAULT_COUNT; i++)
        o.calls[i] = fault_calls[i];
    for (size_t at; (at = o.failed.find(dir)) != std::string::npos;)
        o.failed.replace(at, dir.size(), "DIR");
    if (left_for_the_next_run(r.after)) {
        fault_set(FAULT_COUNT, -1);
        o.next = scan_in_process({"-v", "-d"}, dir, 0).after;
    }
    remove_tree(top);
    return o;
}

// The faults that no line names, by design: what the run does instead
// loses nothing, and what it leaves the next run tidies up. Each is the
// failed call as the fault platform writes it, with '/' for the host's
// separator: the start of it where it ends in '/' or ' ', else all of it,
// its letters in any case where any_case. Every other fault is said.
const struct {
    const char* call;
    bool any_case;
    const char* why;
} SILENT_BY_DESIGN[] = {
    {"close", false, "a file only read (the close of a copy is said)"},
    {"create directory DIR/save", false, "save is there already"},
    {"probe DIR/save", true,
     "the looks for save in each case: one that cannot tell finds save there, and none in "
     "another case"},
    {"delete DIR/.demosort-taken/", false,
     "a second name that a finished move leaves in a private directory: the next run removes it"},
    {"delete DIR/save/.demosort-taken/", false,
     "a saved demo replaced, left in save's private directory: the next run removes it"},
    {"remove directory DIR/", false, "an empty private directory: the next run removes it"},
    {"list start DIR/save", false,
     "the look for temporary copies: those of a run cut short wait for the next"},
    {"list next", false, "the same look, on its way"},
    {"look at a demo ", false,
     "a reading that a look cannot prove is not used: the scan reads the file"},
    {"take the old lock DIR/save", false,
     "the lock of the release before, taken where it can be: runs take turns by the lock file"},
};

// Whether the failure of call (paths in DIR) is silent by design: one of
// the table, or an open of a path that holds nothing in the fixture, which
// the look after it shows.
bool silent_by_design(std::string call, const tree& fixture)
{
    for (char& ch : call) {
        if (ch == PLATFORM_SEPARATOR)
            ch = '/';
    }
    const std::string open = "open demo DIR/";
    if (call.rfind(open, 0) == 0 && !fixture.count(call.substr(open.size())))
        return true;
    for (const auto& s : SILENT_BY_DESIGN) {
        std::string start = s.call;
        bool prefix = start.back() == '/' || start.back() == ' ';
        std::string part = prefix ? call.substr(0, start.size()) : call;
        if (s.any_case) {
            for (std::string* text : {&start, &part}) {
                for (char& ch : *text)
                    ch = (char)tolower((unsigned char)ch);
            }
        }
        if (part == start)
            return true;
    }
    return false;
}

// Where the faults fall: a save directory that holds demos or one the run
// makes, and the replace in one step or as a copy across volumes.
struct fault_case {
    bool new_save;
    bool across;
    const char* name;
    const char* id;  // in the test's name
};

// Printed by its words, so that CTest's name of the case stays the same
// from one build to the next (gtest would print its bytes, pointers too).
void PrintTo(const fault_case& c, std::ostream* out)
{
    *out << c.name;
}

class ScanFaultTest : public ::testing::TestWithParam<fault_case>
{
  protected:
    void SetUp() override
    {
        fault_install();
        fixture_ = make_temp_dir("fixture");
    }
    void TearDown() override
    {
        platform_use_host();
        remove_tree(fixture_);
    }

    void put(const std::string& path, const std::string& bytes)
    {
        fs::create_directories(fs::path(fixture_ + "/" + path).parent_path());
        ASSERT_EQ(0, write_demo_file(fixture_ + "/" + path, bytes));
    }

    // Every call of every operation fails once, in its own run.
    void check_every_fault(const char* what)
    {
        fault_log.clear();
        fault_recording = true;
        outcome base = run_once(fixture_, FAULT_COUNT, -1);
        fault_recording = false;
        ASSERT_EQ(0, base.status);
        // The looks at the private directories: failing, the run cannot
        // tell them its own, and every write fails.
        std::vector<bool> private_probe;
        const std::string probe = std::string(FAULT_OP_NAMES[FAULT_PROBE]) + " ";
        for (const std::string& call : fault_log) {
            if (call.rfind(probe, 0) == 0)
                private_probe.push_back(call.size() >= strlen(PLATFORM_PRIVATE_NAME) &&
                                        call.compare(call.size() - strlen(PLATFORM_PRIVATE_NAME),
                                                     std::string::npos,
                                                     PLATFORM_PRIVATE_NAME) == 0);
        }
        const tree before = list_tree(fixture_);
        std::set<std::string> known;
        for (const auto& kv : before)
            known.insert(kv.second);
        for (int op = 0; op < FAULT_COUNT; op++) {
            int count = FAULT_MAY_FAIL[op] ? base.calls[op] : 0;
            for (int nth = 0; nth < count; nth++) {
                SCOPED_TRACE(std::string(what) + ": " + FAULT_OP_NAMES[op] + " #" +
                             std::to_string(nth));
                outcome o = run_once(fixture_, (fault_op)op, nth);
                faults_++;
                // The scan's first listing asks whether there is anything
                // to sort, and the save directory is made before its
                // search of the names, the first search. Either failing is
                // said. A second search is the helpers', whose failure
                // changes nothing.
                bool first_listing = op == FAULT_LIST_START && nth == 0;
                if (first_listing || (op == FAULT_SEARCH_START && nth == 0)) {
                    tree want = before;
                    if (!first_listing)
                        want["save"] = "<dir>";
                    EXPECT_EQ(1, o.status);
                    EXPECT_EQ("", o.out);
                    EXPECT_EQ("Could not read directory DIR: Input/output error\n", o.err);
                    EXPECT_TRUE(want == o.after);
                    continue;
                }
                if (op == FAULT_SEARCH_NEXT) {
                    // The scan stops short, and says so last.
                    const std::string said = "Could not read directory DIR: Input/output error\n";
                    EXPECT_EQ(1, o.status);
                    EXPECT_EQ(0u, base.out.find(o.out)) << o.out;
                    ASSERT_GE(o.err.size(), said.size()) << o.err;
                    EXPECT_EQ(said, o.err.substr(o.err.size() - said.size()));
                    EXPECT_EQ(0u, base.err.find(o.err.substr(0, o.err.size() - said.size())))
                        << o.err;
                } else {
                    // Without save, or without a private directory known
                    // to be its own, every write fails.
                    int said =
                        check_output(base, o,
                                     op == FAULT_MAKE_DIR ||
                                         (op == FAULT_PROBE && nth < (int)private_probe.size() &&
                                          private_probe[nth]));
                    EXPECT_TRUE(said > 0 || silent_by_design(o.failed, before))
                        << "no line says that " << o.failed << " failed";
                }
                // Nothing made up: no temporary or partial file is left,
                // once the next run has put back what this one left.
                for (const auto& kv : o.next) {
                    EXPECT_EQ(std::string::npos, kv.first.find(".demosort-")) << kv.first;
                    EXPECT_TRUE(kv.second == "<dir>" || known.count(kv.second)) << kv.first;
                }
                lost_ += count_lost(before, base.after, o.next);
            }
        }
    }

    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> all;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            all.push_back(text.substr(at, end - at));
        }
        return all;
    }

    // Whether small is big with some of its lines left out.
    static bool is_subsequence(const std::vector<std::string>& small,
                               const std::vector<std::string>& big)
    {
        size_t i = 0;
        for (const std::string& line : big) {
            if (i < small.size() && small[i] == line)
                i++;
        }
        return i == small.size();
    }

    // The fault's own lines on standard error, beside those of the run
    // without it: one at most (any number of failed moves when the save
    // directory could not be made, of demos that stay when the links could
    // not be listed). A failed move or delete, or a directory or link that
    // could not be read, gives status 1; a demo that could not be read, or that
    // stays, loses its other lines, and only it. Returns how many lines are
    // the fault's own.
    static int check_output(const outcome& base, const outcome& o, bool many_moves)
    {
        std::vector<std::string> want = lines(base.err), got = lines(o.err), extra;
        size_t i = 0, matched = 0;
        for (const std::string& line : got) {
            size_t at = i;
            while (at < want.size() && want[at] != line)
                at++;
            if (at < want.size()) {
                i = at + 1;
                matched++;
            } else {
                extra.push_back(line);
            }
        }
        int writes = 0, reads = 0, untold = 0;
        for (const std::string& line : extra) {
            bool write = line.rfind("Could not move ", 0) == 0 ||
                         line.rfind("Could not delete ", 0) == 0 ||
                         line.rfind("Could not read directory ", 0) == 0 ||
                         line.rfind("Could not follow link ", 0) == 0 ||
                         line.rfind("Could not make directory ", 0) == 0 ||
                         line.rfind("Could not use directory ", 0) == 0 ||
                         line.rfind("Could not lock ", 0) == 0;
            bool read = line.rfind("Could not read file ", 0) == 0 ||
                        line.rfind("Could not open file ", 0) == 0;
            bool stays = line.find(" stays: the links of ") != std::string::npos &&
                         line.find(" could not be read") != std::string::npos;
            EXPECT_TRUE(write || read || stays) << line;
            writes += write;
            reads += read || stays;
            untold += stays;
        }
        EXPECT_LE(extra.size() - untold, many_moves ? want.size() + 20 : 1) << o.err;
        EXPECT_EQ(writes > 0 ? 1 : 0, o.status) << o.err;
        if (reads > 0) {
            EXPECT_TRUE(is_subsequence(lines(o.out), lines(base.out))) << o.out;
        } else {
            EXPECT_EQ(want.size(), matched) << o.err;
            EXPECT_EQ(base.out, o.out);
        }
        return (int)extra.size();
    }

    // A saved demo is never gone: "save" still holds it or a candidate of
    // its save name. A candidate is still in place, or in "save" under its
    // save name, or deleted as the run without the fault deleted it too.
    static int count_lost(const tree& before, const tree& base, const tree& after)
    {
        int lost = 0;
        for (const auto& kv : before) {
            const std::string& path = kv.first;
            if (kv.second == "<dir>")
                continue;
            auto now = after.find(path);
            if (path.rfind("save/", 0) == 0) {
                bool kept = now != after.end() &&
                            (now->second == kv.second || saves_as(before, now->second, path));
                if (!kept) {
                    lost++;
                    ADD_FAILURE() << "saved demo " << path << " lost";
                }
                continue;
            }
            if (now != after.end()) {
                EXPECT_EQ(kv.second, now->second) << path << " changed";
                continue;
            }
            std::string saved = "save/" + save_name_of(path);
            auto there = after.find(saved);
            bool moved = there != after.end() && there->second == kv.second;
            auto base_there = base.find(saved);
            bool deleted_anyway =
                !base.count(path) && !(base_there != base.end() && base_there->second == kv.second);
            if (!moved && !deleted_anyway) {
                lost++;
                ADD_FAILURE() << "demo " << path << " lost";
            }
        }
        return lost;
    }

    // Whether bytes are those of a candidate whose saved path is saved.
    static bool saves_as(const tree& before, const std::string& bytes, const std::string& saved)
    {
        for (const auto& kv : before) {
            if (kv.first.find('/') == std::string::npos && kv.second == bytes &&
                "save/" + save_name_of(kv.first) == saved)
                return true;
        }
        return false;
    }

    static std::string save_name_of(const std::string& name)
    {
        char out[PLATFORM_NAME_SIZE];
        return make_save_name(out, sizeof out, name.c_str()) == 0 ? out : "";
    }

    std::string fixture_;
    int faults_ = 0;
    int lost_ = 0;
};

const std::string S300 = make_demo(10, false, 75, 2);
const std::string S400 = make_demo(10, false, 100, 2);
const std::string S800 = make_demo(10, false, 200, 2);
const std::string U500 = make_demo(10, false, 125, 1);
const std::string BIG = make_demo(10, false, 100, 2) + std::string(200000, 'p');

TEST_P(ScanFaultTest, NoFaultLosesADemo)
{
    const fault_case& c = GetParam();
    // One candidate per save name, so a failed move changes no later line.
    put("a$1.cv", S300);
    put("b.cv", S400 + "b");
    put("c.cv", U500);
    put("d.cv", S800);
    put("e.cv", make_demo(10, false, 100, 0));
    put("f$2.cv", S300 + "f");
    put("g.cv", BIG);
    // With no save directory yet, creating it matters.
    if (!c.new_save) {
        put("save/a.CV", S400);
        put("save/d.cv", S400 + "d");
        put("save/f.CV", demo_header(0x0B, 0) + "\xff\xff");
    }
    fault_across_volumes = c.across;
    check_every_fault(c.name);
    std::cout << "faults injected: " << faults_ << ", demos lost: " << lost_ << "\n";
    EXPECT_GT(faults_, 50);
}

INSTANTIATE_TEST_SUITE_P(
    EachSave, ScanFaultTest,
    ::testing::Values(fault_case{false, false, "populated save", "PopulatedSave"},
                      fault_case{false, true, "populated save, across volumes",
                                 "PopulatedSaveAcrossVolumes"},
                      fault_case{true, false, "new save", "NewSave"},
                      fault_case{true, true, "new save, across volumes", "NewSaveAcrossVolumes"}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return std::string(info.param.id); });

}  // namespace
