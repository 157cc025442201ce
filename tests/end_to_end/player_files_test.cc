// The files that the Windows zips hold beside demosort.exe, as the build
// makes them: sort-demos.cmd run by cmd under Wine on a dropped folder, on
// the default folder and on a missing one, from another current directory
// and with standard input from nul; and README.txt, Windows text whose
// copy of the usage text is what the program prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef std::map<std::string, std::string> tree;

const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string WEIRD = make_demo(10, false, 100, 3);
const std::string PAUSE = "Press any key to continue... ";  // Wine's cmd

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
    std::string out;   // after the program's own lines
    int status;
};

TEST_F(PlayerFiles, SortDemosCmdRunsTheExeBesideItThenWaits)
{
    const std::string default_dir = wine_drive_c() + "/spellen/cavernox";
    int held = hold_default_folder();
    ASSERT_GE(held, 0);
    const std::string verbose = "file a$1.cv has signature: time = 0:11.42\r\n"
                                "save\\a.CV does not exist yet\r\n"
                                "renaming a$1.cv to save\\a.CV\r\n";
    const cmd_case cases[] = {
        {"a folder dropped on it", true, true, verbose + "\r\ndemosort is done.\r\n", 0},
        {"double-clicked: the game's folder", false, true, verbose + "\r\ndemosort is done.\r\n",
         0},
        {"a folder that is not there", true, false,
         "\r\nNothing to sort: no .cv file there, or no such folder.\r\n", 255},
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
        EXPECT_EQ(c.out + PAUSE, r.out);
        EXPECT_EQ(c.demos_there ? "weird file found: " + shown + "\\f.cv; 3 0xff bytes\r\n" : "",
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

}  // namespace
