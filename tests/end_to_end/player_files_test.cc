// The files that the Windows zips hold beside demosort.exe, as the build
// makes them: sort-demos.cmd run by cmd under Wine on a dropped folder, on
// the default folder and on a missing one, from another current directory
// and with standard input from nul; alone, as Explorer runs it from inside
// the zip; on a dropped file and on several dropped folders, waiting for a
// key given on standard input; and README.txt, Windows text whose copy of
// the usage text is what the program prints and which explains every error
// line that the program prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string UNSIGNED = make_demo(10, false, 100, 1);
const std::string NO_TERMINATOR = make_demo(10, false, 100, 0);
const std::string WEIRD = make_demo(10, false, 100, 3);
const std::string BAD_SPEED = demo_header(0x0B, 0x00) + demo_moves(100) + "\xff\xff";
const std::string PAUSE = "Press any key to continue... ";  // Wine's cmd
// What --summary says of a folder of two demos where the one named moved
// into save at time, where it had none, and the other was kept (said: with
// a line).
std::string summary(const std::string& name, const std::string& time, int said)
{
    std::string level = name.substr(0, name.find('$'));
    std::string unchanged = said ? "0" : "1", with_line = said ? "1" : "0";
    return "summary: save\\" + level + ".CV is now " + time + ", from " + name +
           " (there was none)\r\n"
           "summary: 1 moved into save (0 of them over a slower saved demo, now gone)\r\n"
           "summary: 1 level has a new saved demo (0 of the demos moved in were replaced again "
           "in this run)\r\n"
           "summary: 0 deleted\r\n"
           "summary: " +
           unchanged + " kept unchanged\r\nsummary: " + with_line +
           " kept, with a message above\r\n"
           "summary: 0 could not be moved or deleted, with a message above\r\n"
           "summary: 2 demos in all\r\n"
           "summary: counts moved=1 replaced=0 deleted=0 unchanged=" +
           unchanged + " said=" + with_line + " failed=0 total=2\r\n";
}
const std::string NO_EXE = "demosort.exe must sit beside sort-demos.cmd: extract the whole zip "
                           "into a folder, then start sort-demos.cmd there.\r\n";
const std::string NOT_A_FOLDER =
    " is a file: drop the folder that holds the demos onto sort-demos.cmd.\r\n";

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Runs command under Wine with a FIFO for standard input, and gives it a
// key once its output ends in the wait for one. *waited says whether it
// was still running then, reading the key.
run_result run_pressing_a_key(const std::vector<std::string>& command, const std::string& cwd,
                              bool* waited)
{
    run_result r = {"", "", -1};
    *waited = false;
    std::string dir = make_temp_dir("key");
    std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
    // Opened for reading as well, so that neither end waits for the other.
    int key = mkfifo(in.c_str(), 0600) == 0 ? open(in.c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (key < 0) {
        ADD_FAILURE() << "no FIFO for standard input";
        remove_tree(dir);
        return r;
    }
    pid_t pid = start_under_wine(command, cwd, in, out, err);
    int wstatus = 0;
    bool ended = false;
    // The output is a file: look at it until the prompt or the end comes.
    while (!ended && !ends_with(read_file(out), PAUSE)) {
        ended = waitpid(pid, &wstatus, WNOHANG) == pid;
        if (!ended)
            usleep(10 * 1000);
    }
    if (!ended) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        *waited = done == 0;
        ended = done == pid;
    }
    if (write(key, "k", 1) != 1)
        ADD_FAILURE() << "no key given";
    close(key);
    if (!ended)
        waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    remove_tree(dir);
    return r;
}

class PlayerFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!on_windows())
            GTEST_SKIP() << "the zips' files belong to the Windows build";
        root_ = make_temp_dir("player");
    }
    void TearDown() override
    {
        if (!root_.empty())
            remove_tree(root_);
    }
    std::string root_;
};

struct cmd_case {
    const char* what;
    bool dropped;      // a folder dropped on the .cmd, or a double-click
    bool demos_there;  // the folder exists and holds the demos
    std::string out;   // after the line that names the folder
    int status;
};

TEST_F(PlayerFiles, SortDemosCmdRunsTheExeBesideItThenWaits)
{
    const std::string default_dir = wine_drive_c() + "/spellen/cavernox";
    int held = hold_default_folder();
    ASSERT_GE(held, 0);
    const std::string verbose = "file a$1.cv has signature: time = 0:11.42\r\n"
                                "save\\a.CV does not exist yet\r\n"
                                "renaming a$1.cv to save\\a.CV\r\n" +
                                summary("a$1.cv", "0:11.42", 1);
    const cmd_case cases[] = {
        {"a folder dropped on it", true, true, verbose + "\r\ndemosort is done.\r\n", 0},
        {"double-clicked: the game's folder", false, true, verbose + "\r\ndemosort is done.\r\n",
         0},
        {"a folder that is not there", true, false,
         "\r\nNothing to sort: no .cv file there, or no such folder. Drag the folder that holds "
         "the demos "
         "onto sort-demos.cmd.\r\n",
         255},
    };
    for (const cmd_case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(wine_drive_c() + "/spellen");
        std::string dir = c.dropped ? root_ + "/demos" : default_dir;
        std::string shown = c.dropped ? dos_path(dir) : "c:\\spellen\\cavernox";
        remove_tree(dir);
        if (c.demos_there) {
            fs::create_directories(dir);
            ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", S400));
            ASSERT_EQ(0, write_demo_file(dir + "/f.cv", WEIRD));
        }
        std::vector<std::string> command = {"cmd", "/c",
                                            dos_path(windows_build_dir() + "/sort-demos.cmd")};
        if (c.dropped)
            command.push_back(dos_path(dir));
        // The current directory is not the .cmd's; standard input is nul.
        run_result r = run_under_wine(command, root_);
        EXPECT_EQ("Sorting " + shown + "\r\n" + c.out + PAUSE, r.out);
        EXPECT_EQ(c.demos_there ? "weird file found: " + shown + "\\f.cv; 3 0xff bytes\r\n"
                                : "directory " + shown + " does not exist\r\n",
                  r.err);
        EXPECT_EQ(c.status, r.status);
        if (c.demos_there) {
            EXPECT_EQ(tree({{"save", "<dir>"}, {"save/a.CV", S400}, {"f.cv", WEIRD}}),
                      list_tree(dir));
        }
    }
    remove_tree(wine_drive_c() + "/spellen");
    close(held);
}

TEST_F(PlayerFiles, SortDemosCmdWithoutTheExeSaysToExtractTheZipAndWaits)
{
    // Explorer takes a .cmd opened inside a zip out alone, into a
    // temporary folder of its own, and starts it there.
    const std::string alone = root_ + "/Temp1_demosort.zip";
    fs::create_directories(alone);
    fs::copy_file(windows_build_dir() + "/sort-demos.cmd", alone + "/sort-demos.cmd");
    fs::create_directories(root_ + "/demos");
    ASSERT_EQ(0, write_demo_file(root_ + "/demos/a$1.cv", S400));
    const tree before = list_tree(root_);
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "a folder dropped on it" : "double-clicked");
        std::vector<std::string> command = {"cmd", "/c", dos_path(alone + "/sort-demos.cmd")};
        if (dropped)
            command.push_back(dos_path(root_ + "/demos"));
        bool waited = false;
        run_result r = run_pressing_a_key(command, root_, &waited);
        EXPECT_EQ(NO_EXE + PAUSE, r.out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(9009 % 256, r.status);  // cmd's own for a missing program
        EXPECT_TRUE(waited);
        EXPECT_EQ(before, list_tree(root_));
    }
}

struct drop_case {
    const char* what;
    std::vector<std::string> dropped;  // below the test's folder
    std::string out;                   // before the wait for a key
    std::string err;
    int status;
    bool one_sorted, two_sorted;
};

TEST_F(PlayerFiles, SortDemosCmdSortsEachDroppedFolderAndRefusesAFile)
{
    // The second folder's name holds what cmd would take for its own.
    const std::string one = "one", two = "two (2) & more";
    const tree one_before = {{"a$1.cv", S400}, {"f.cv", WEIRD}};
    const tree one_after = {{"save", "<dir>"}, {"save/a.CV", S400}, {"f.cv", WEIRD}};
    const tree two_before = {{"b$1.cv", S300}, {"c.cv", UNSIGNED}};
    const tree two_after = {{"save", "<dir>"}, {"save/b.CV", S300}, {"c.cv", UNSIGNED}};
    auto shown = [&](const std::string& name) { return dos_path(root_ + "/" + name); };
    auto sorted = [&](const std::string& name, const std::string& lines) {
        return "Sorting " + shown(name) + "\r\n" + lines + "\r\ndemosort is done.\r\n\r\n";
    };
    const std::string one_lines = "file a$1.cv has signature: time = 0:11.42\r\n"
                                  "save\\a.CV does not exist yet\r\n"
                                  "renaming a$1.cv to save\\a.CV\r\n" +
                                  summary("a$1.cv", "0:11.42", 1);
    const std::string one_sorted = sorted(one, one_lines);
    const std::string two_sorted = sorted(two, "file b$1.cv has signature: time = 0:08.57\r\n"
                                               "save\\b.CV does not exist yet\r\n"
                                               "renaming b$1.cv to save\\b.CV\r\n"
                                               "file c.cv has no signature: time = 0:11.42\r\n" +
                                                   summary("b$1.cv", "0:08.57", 0));
    const std::string one_weird = "weird file found: " + shown(one) + "\\f.cv; 3 0xff bytes\r\n";
    const drop_case cases[] = {
        {"two folders, one after the other",
         {one, two},
         one_sorted + two_sorted,
         one_weird,
         0,
         true,
         true},
        {"a folder ending in a backslash, as a dropped drive does",
         {one + "/"},
         "Sorting " + shown(one + "/") + "\r\n" + one_lines + "\r\ndemosort is done.\r\n",
         "weird file found: " + shown(one) + "\\\\f.cv; 3 0xff bytes\r\n",
         0,
         true,
         false},
        {"a save folder, whose demos a sort would move into save\\save",
         {one + "/Save"},
         shown(one + "/Save") +
             " is a save folder: drop the folder that holds it onto sort-demos.cmd.\r\n",
         "",
         43,
         false,
         false},
        {"a save folder that is not there",
         {one + "/save"},
         shown(one + "/save") +
             " does not exist: drop the folder that holds the demos onto sort-demos.cmd.\r\n",
         "",
         255,
         false,
         false},
        {"a demo instead of its folder",
         {one + "/a$1.cv"},
         shown(one + "/a$1.cv") + NOT_A_FOLDER,
         "",
         43,
         false,
         false},
        {"a folder that is not there, then one that is",
         {"gone", two},
         "Sorting " + shown("gone") +
             "\r\n\r\nNothing to sort: no .cv file there, or no such folder. Drag the folder that "
             "holds the demos "
             "onto sort-demos.cmd.\r\n\r\n" +
             two_sorted,
         "directory " + shown("gone") + " does not exist\r\n",
         255,
         false,
         true},
        {"a demo, then a folder: the folder is sorted, the status stays",
         {two + "/c.cv", one},
         shown(two + "/c.cv") + NOT_A_FOLDER + "\r\n" + one_sorted,
         one_weird,
         43,
         true,
         false},
    };
    for (const drop_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& folder :
             {std::make_pair(one, one_before), std::make_pair(two, two_before)}) {
            remove_tree(root_ + "/" + folder.first);
            fs::create_directories(root_ + "/" + folder.first);
            for (const auto& kv : folder.second)
                ASSERT_EQ(0,
                          write_demo_file(root_ + "/" + folder.first + "/" + kv.first, kv.second));
        }
        std::vector<std::string> command = {"cmd", "/c",
                                            dos_path(windows_build_dir() + "/sort-demos.cmd")};
        // A save folder dropped is there, and only then.
        const std::string save = root_ + "/" + one + "/Save";
        for (const std::string& name : c.dropped) {
            command.push_back(shown(name));
            if (name == one + "/Save")
                fs::create_directories(save);
        }
        bool waited = false;
        run_result r = run_pressing_a_key(command, root_, &waited);
        remove_tree(save);
        EXPECT_EQ(c.out + PAUSE, r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
        EXPECT_TRUE(waited);
        EXPECT_EQ(c.one_sorted ? one_after : one_before, list_tree(root_ + "/" + one));
        EXPECT_EQ(c.two_sorted ? two_after : two_before, list_tree(root_ + "/" + two));
    }
}

TEST_F(PlayerFiles, ReadmeIsWindowsTextWithTheUsageAsPrinted)
{
    std::string readme = read_file(windows_build_dir() + "/README.txt");
    ASSERT_NE("<missing>", readme);
    EXPECT_EQ(std::string::npos, readme.find('\t'));
    std::vector<std::string> lines;
    std::istringstream in(readme);
    for (std::string line; std::getline(in, line);) {
        ASSERT_TRUE(!line.empty() && line.back() == '\r') << "no CR LF: " << line;
        line.pop_back();
        lines.push_back(line);
    }

    // The program's usage text, with the name it was started by, here its
    // Wine path, shown as README.txt shows it: "demosort".
    run_result r = run_demosort({"-x"}, root_);
    ASSERT_EQ(43, r.status);
    size_t name_end = r.err.find(" [-D]");
    ASSERT_NE(std::string::npos, name_end);
    std::string usage = "Usage: demosort" + r.err.substr(name_end);

    // README.txt's copy: indented by two spaces, up to the first blank line.
    std::string copy;
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("  Usage: ", 0) != 0)
        i++;
    ASSERT_LT(i, lines.size()) << "README.txt holds no usage text";
    for (; i < lines.size() && !lines[i].empty(); i++)
        copy += lines[i].substr(2) + "\r\n";
    EXPECT_EQ(usage, copy);
}

// README.txt's lines without their line ends.
std::vector<std::string> readme_lines()
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(windows_build_dir() + "/README.txt"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The error lines that README.txt explains, as patterns: the lines
// indented by two spaces in its section on them, each word in capitals
// standing for what the line names (a bare name holds no backslash).
std::vector<std::regex> readme_error_forms()
{
    const std::map<std::string, std::string> words = {
        {"NAME", "[^\\\\]+"}, {"SAVE", "[^\\\\]+"}, {"PATH", ".+"}, {"DIR", ".+"},
        {"N", "[0-9]+"},      {"REASON", ".+"},     {"WORD", ".+"},
    };
    std::vector<std::string> lines = readme_lines();
    size_t i = 0;
    while (i < lines.size() && lines[i] != "When something goes wrong")
        i++;
    std::vector<std::regex> forms;
    // Up to the next title, the line above a line of dashes.
    for (i += 2; i + 1 < lines.size() && lines[i + 1].rfind("---", 0) != 0; i++) {
        const std::string& line = lines[i];
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ')
            continue;
        std::string pattern;
        for (size_t j = 2; j < line.size();) {
            size_t k = j;
            while (k < line.size() && line[k] >= 'A' && line[k] <= 'Z')
                k++;
            auto word = words.find(line.substr(j, k - j));
            if (word != words.end()) {
                pattern += word->second;
                j = k;
                continue;
            }
            for (k = std::max(k, j + 1); j < k; j++) {
                if (std::string("\\^$.|?*+()[]{}").find(line[j]) != std::string::npos)
                    pattern += '\\';
                pattern += line[j];
            }
        }
        forms.emplace_back(pattern);
    }
    return forms;
}

TEST_F(PlayerFiles, ReadmeExplainsEachErrorLineThatTheProgramPrints)
{
    std::vector<std::regex> forms = readme_error_forms();
    ASSERT_GE(forms.size(), 9u) << "README.txt explains too few error lines";

    // One run with -d in which every kind of demo fails that can fail here.
    const std::string demos = root_ + "/demos";
    fs::create_directories(demos + "/save/m.CV");  // a folder in the way
    fs::create_directories(demos + "/o.cv");
    const std::map<std::string, std::string> files = {
        {"g.cv", BAD_SPEED}, {"n.cv", NO_TERMINATOR}, {"w.cv", WEIRD},
        {"m$1.cv", S400},    {"u.cv", UNSIGNED},      {std::string(251, 'l') + ".cv", S400},
    };
    for (const auto& kv : files)
        ASSERT_EQ(0, write_demo_file(demos + "/" + kv.first, kv.second));
    // Wine refuses to delete a file that may not be written.
    ASSERT_EQ(0, chmod((demos + "/u.cv").c_str(), 0444));
    // A demo still being written; one beside a saved demo cut short; one
    // that a run cut short had taken, whose name is taken since.
    ASSERT_EQ(0, write_demo_file(demos + "/f.cv", UNSIGNED));
    fs::last_write_time(demos + "/f.cv", fs::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_EQ(0, write_demo_file(demos + "/save/c.CV", S400.substr(0, 1538)));
    ASSERT_EQ(0, write_demo_file(demos + "/c$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(demos + "/k$1.cv", S400));
    fs::create_directories(demos + "/.demosort-taken");
    ASSERT_EQ(0, write_demo_file(demos + "/.demosort-taken/k$1.cv", S400 + "k"));
    // A folder in the lock file's place; a demo that is a link of Linux.
    fs::create_directories(demos + "/save/.demosort-lock");
    ASSERT_EQ(0, write_demo_file(root_ + "/elsewhere", S400));
    fs::create_symlink(root_ + "/elsewhere", demos + "/s$1.cv");
    run_result r = run_demosort({"-d", "demos"}, root_);
    EXPECT_EQ(1, r.status);
    std::string err = r.err;
    // And a folder too long to hold its save folder.
    r = run_demosort({std::string(255, 'x')}, root_);
    EXPECT_EQ(255, r.status);
    err += r.err;
    // What is said of a folder with nothing to sort, when asked.
    fs::create_directories(root_ + "/empty");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-v", "nowhere"}, {"-v", "demos\\g.cv"}, {"--summary", "empty"}, {"/v"}}) {
        r = run_demosort(args, root_);
        EXPECT_EQ(255, r.status);
        err += r.err;
    }
    // A wrong command line: its first line, before the usage text.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--bogus"}, {"one", "two"}, {"demos\\save"}}) {
        r = run_demosort(args, root_);
        EXPECT_EQ(43, r.status);
        err += r.err.substr(0, r.err.find('\n') + 1);
    }

    std::istringstream in(err);
    int count = 0;
    for (std::string line; std::getline(in, line); count++) {
        ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;
        line.pop_back();
        bool explained = false;
        for (const std::regex& form : forms)
            explained = explained || std::regex_match(line, form);
        EXPECT_TRUE(explained) << "README.txt does not explain: " << line;
    }
    EXPECT_EQ(20, count) << err;
}

}  // namespace
