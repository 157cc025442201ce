// Bad input end to end: truncated and random files, a demo too long to
// count, odd names, symlinks, a FIFO, a "save" that is a plain file, and
// unreadable files. Each gets its line where there is one, and nothing is
// lost.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "tests/demo_builder.h"
#include "tests/end_to_end/e2e_case.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;

const std::string S400 = make_demo(10, false, 100, 2);
const std::string U500 = make_demo(10, false, 125, 1);  // 0:14.28

std::multiset<std::string> contents(const tree& t)
{
    std::multiset<std::string> all;
    for (const auto& kv : t)
        all.insert(kv.second);
    return all;
}

TEST(BadInput, FilesOfEveryLengthUpToTheSignature)
{
    // Cut short at every length: speed bytes 0x00 (speed 10), then the
    // moves 0x10, the terminator, one signature byte and the second 0xFF.
    const std::string full = demo_header(0x00, 0x00) + "\x10\xff"
                                                       "a\xff";
    std::vector<entry> entries;
    tree after = {{"save", "<dir>"}};
    for (size_t len = 0; len < full.size(); len++) {
        char name[32];
        snprintf(name, sizeof name, "len%04zu.cv", len);
        std::string bytes = full.substr(0, len);
        entry e = {name, bytes, "", ""};
        if (len >= 1533 && len <= 1535) {
            // Speed byte B lies past the end and reads as -1: 0x00 ^ -1.
            e.err = "file demos/" + std::string(name) + " has incorrect speed: 15\n";
        } else if (len < 1539) {
            e.err = "file " + std::string(name) + " has no terminator byte\n";
        } else {
            e.out = "file " + std::string(name) +
                    " has no signature: time = 0:00.22\n"
                    "deleting " +
                    std::string(name) + "\n";
        }
        if (len < 1539)
            after[name] = bytes;
        entries.push_back(e);
    }
    check_case({"every length", {"-v", "-d", "demos"}, entries, 0, after});
}

// A demo of no moves measures 0:00.00, a time like any other: signed, it
// is saved, and without a signature it goes under -d.
TEST(BadInput, DemoOfNoMovesIsSortedAsAnyOther)
{
    const std::string signed_none = demo_header(0x00, 0x00) + "\xff\xff";
    const std::string unsigned_none = demo_header(0x00, 0x00) + "\xff";
    check_case({"demos of no moves",
                {"-v", "-d", "demos"},
                {{"s.cv", signed_none,
                  "file s.cv has signature: time = 0:00.00\n"
                  "save\\s.cv does not exist yet\n"
                  "renaming s.cv to save\\s.cv\n",
                  ""},
                 {"u.cv", unsigned_none,
                  "file u.cv has no signature: time = 0:00.00\n"
                  "deleting u.cv\n",
                  ""}},
                0,
                {{"save", "<dir>"}, {"save/s.cv", signed_none}}});
}

TEST(BadInput, RandomBytesCrashNothingAndLoseNothing)
{
    std::mt19937 random(20261222);
    std::string root = make_temp_dir("random");
    std::string demos = root + "/demos";
    fs::create_directory(demos);
    const int files = 200;
    for (int i = 0; i < files; i++) {
        std::string bytes(random() % 3000, '\0');
        for (char& c : bytes)
            c = (char)(random() % 4 == 0 ? 0xFF : random());
        if (i % 2 == 0 && bytes.size() > 1536)  // a valid speed for half of them
            bytes[1532] = bytes[1535];
        ASSERT_EQ(0, write_demo_file(demos + "/r" + std::to_string(i) + ".cv", bytes));
    }
    tree before = list_tree(demos);
    run_result r = run_demosort({"-q", "demos"}, root);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0, r.status);
    size_t lines = 0;
    for (char c : r.err)
        lines += c == '\n';
    EXPECT_LE(lines, (size_t)files) << "at most one line for each file";
    tree after = list_tree(demos);
    after.erase("save");
    EXPECT_EQ(contents(before), contents(after));
    remove_tree(root);
}

TEST(BadInput, DemoTooLongToCountSaturates)
{
    // 2^25 move bytes of 16 frames at a factor of 4: one more than 2^31 - 1.
    const std::string huge = demo_header(0x00, 0x00) + std::string(1u << 25, '\xf3') + "\xff\xff";
    check_case({"a huge move section",
                {"-t", "demos"},
                {{"huge.cv", huge,
                  "file huge.cv has signature: time = 1022611:15.62\n"
                  "renaming huge.cv to save\\huge.cv\n",
                  ""}},
                0,
                {{"save", "<dir>"}, {"save/huge.cv", huge}}});
}

// Two demos that both pass the longest time shown are still compared as
// they are: the faster replaces the slower, though both show that time,
// and the slower never replaces the faster.
TEST(BadInput, DemosBeyondTheLongestTimeShownAreCompared)
{
    const std::string faster = demo_header(0x00, 0x00) + std::string(1u << 25, '\xf3') + "\xff\xff";
    const std::string slower =
        demo_header(0x00, 0x00) + std::string((1u << 25) + (1u << 22), '\xf3') + "\xff\xff";
    const std::string shown = "has signature: time = 1022611:15.62\n";
    check_case({"a faster demo beyond it, and its saved demo",
                {"-v", "-d", "demos"},
                {{"h$1.cv", faster,
                  "file h$1.cv " + shown + "save file save\\h.CV " + shown +
                      "renaming h$1.cv to save\\h.CV\n",
                  ""},
                 {"save/h.CV", slower, "", ""}},
                0,
                {{"save", "<dir>"}, {"save/h.CV", faster}}});
    check_case(
        {"a slower demo beyond it, and its saved demo",
         {"-v", "-d", "demos"},
         {{"h$1.cv", slower,
           "file h$1.cv " + shown + "save file save\\h.CV " + shown + "deleting h$1.cv\n", ""},
          {"save/h.CV", faster, "", ""}},
         0,
         {{"save", "<dir>"}, {"save/h.CV", faster}}});
}

TEST(BadInput, OddNames)
{
    std::vector<entry> entries = {
        {"with space$1.cv", S400, "renaming with space$1.cv to save\\with space.CV\n", ""},
        {"-d.cv", S400 + "d", "renaming -d.cv to save\\-d.cv\n", ""},
        {"$$1.cv", S400 + "$", "renaming $$1.cv to save\\$.CV\n", ""},
    };
    tree after = {{"save", "<dir>"},
                  {"save/with space.CV", S400},
                  {"save/-d.cv", S400 + "d"},
                  {"save/$.CV", S400 + "$"}};
    if (!on_windows()) {
        // Bytes above 0x7F pass through untouched; Windows would see them
        // through its code page.
        entries.push_back({"caf\xe9\xff.cv", S400 + "e",
                           "renaming caf\xe9\xff.cv to save\\caf\xe9\xff.cv\n", ""});
        after["save/caf\xe9\xff.cv"] = S400 + "e";
    }
    check_case({"odd names", {"demos"}, entries, 0, after});
}

// A file where save would be, or a FIFO, is said once: no move can be
// made, and nothing else is tried in save; a delete needs no save.
TEST(BadInput, SaveIsAPlainFile)
{
    for (const std::string& save : {std::string("not a directory"), std::string(FIFO_ENTRY)}) {
        if (save == FIFO_ENTRY && on_windows())
            continue;  // Windows directories hold no FIFOs
        check_case(
            {save == FIFO_ENTRY ? "save is a FIFO" : "save is a file",
             {"-v", "-d", "demos"},
             {{"save", save, "", ""},
              {"a.cv", S400,
               "file a.cv has signature: time = 0:11.42\n"
               "save\\a.cv does not exist yet\n"
               "renaming a.cv to save\\a.cv\n",
               ""},
              {"u.cv", U500, "file u.cv has no signature: time = 0:14.28\ndeleting u.cv\n", ""}},
             1,
             {{"save", save}, {"a.cv", S400}},
             "",
             nullptr,
             -1,
             nullptr,
             nullptr,
             "Could not make directory demos/save: File exists\n"});
    }
}

TEST(BadInput, Symlinks)
{
    if (on_windows())
        GTEST_SKIP() << "symbolic links are a Linux matter here";
    std::string root = make_temp_dir("links");
    std::string demos = root + "/demos";
    std::string elsewhere = root + "/elsewhere";
    fs::create_directories(demos);
    fs::create_directories(elsewhere + "/dir.cv");
    ASSERT_EQ(0, write_demo_file(elsewhere + "/real", S400));
    // A link is measured as what it points to and moved as a link.
    fs::create_symlink(elsewhere + "/real", demos + "/link.cv");
    fs::create_symlink(elsewhere + "/gone", demos + "/dangling.cv");
    fs::create_directory_symlink(elsewhere + "/dir.cv", demos + "/dirlink.cv");
    // A link to a socket, which no open reads: no file either.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string sock_path = elsewhere + "/sock";
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    fs::create_symlink(sock_path, demos + "/socklink.cv");
    std::string out, err;
    for (const std::string& name : demo_names_in_order(root, "demos")) {
        if (name == "link.cv")
            out += "renaming link.cv to save\\link.cv\n";
        else
            err += "Could not open file demos/" + name + "\n";
    }
    run_result r = run_demosort({"-d", "demos"}, root);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"},
                    {"save/link.cv", "<link:" + elsewhere + "/real>"},
                    {"dangling.cv", "<link:" + elsewhere + "/gone>"},
                    {"dirlink.cv", "<link:" + elsewhere + "/dir.cv>"},
                    {"socklink.cv", "<link:" + sock_path + ">"}}),
              list_tree(demos));
    EXPECT_EQ(S400, read_file(elsewhere + "/real"));
    close(sock);
    remove_tree(root);
}

TEST(BadInput, UnreadableFilesAreLeftAlone)
{
    if (on_windows())
        GTEST_SKIP() << "permission bits are a Linux matter here";
    // Root reads everything: run as nobody then; a plain user needs nothing.
    const int uid = geteuid() == 0 ? 65534 : -1;
    std::string root = make_temp_dir("unreadable");
    std::string demos = root + "/demos";
    fs::create_directories(demos);
    chmod(root.c_str(), 0755);
    chmod(demos.c_str(), 0777);
    ASSERT_EQ(0, write_demo_file(demos + "/secret.cv", S400));
    ASSERT_EQ(0, write_demo_file(demos + "/open$1.cv", S400 + "o"));
    chmod((demos + "/secret.cv").c_str(), 0);
    chmod((demos + "/open$1.cv").c_str(), 0644);
    std::string out, err;
    for (const std::string& name : demo_names_in_order(root, "demos")) {
        if (name == "secret.cv")
            err += "Could not open file demos/secret.cv\n";
        else
            out += "renaming open$1.cv to save\\open.CV\n";
    }
    run_result r = run_demosort({"-d", "demos"}, root, uid);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/open.CV", S400 + "o"}, {"secret.cv", S400}}),
              list_tree(demos));
    remove_tree(root);
}

}  // namespace
