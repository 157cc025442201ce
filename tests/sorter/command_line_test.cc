/*
 * Runs parse_arguments over tables of argument lists and checks its status, what it prints to
 * stderr and the settings it fills. Status -1 means that the list was accepted, and then nothing
 * may be printed. Status 43 means a refusal, which prints one line with the offending word and
 * then the usage, and the settings are not looked at. Each case builds its own argv, with "prog"
 * first, and its own settings, so the order of the rows does not matter.
 */
#include "sorter/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_settings.h"
#include "platform/defaults.h"

namespace
{

// Compared byte for byte as the end of the error output, so any change to the program's usage text
// must be made here too. It begins with the name passed as argv[0].
const char USAGE[] = "Usage: prog [-D] [-d] [-n] [-v] [dirname]\n"
                     "   -D prints debug diagnostics (implies -v and -t)\n"
                     "   -d means delete all unsaved .cv files\n"
                     "   -n means do not copy\n"
                     "   -q prints only error messages\n"
                     "   -t prints time info\n"
                     "   -v prints verbose messages (implies -t)\n";

// Rows of status 43 leave switches as {}, which is all zeros and is never compared.
struct argument_case {
    std::vector<std::string> args;
    int status;  // -1: go on with the scan
    // time_info, verbose, debug, delete_unsaved, no_copy, rename_messages
    int switches[6];
    std::string demo_dir;  // or, for status 43, the line before the usage
};

// The word is the first one refused, quoted whole: for -v -T it is -T.
std::string unknown(const char* word)
{
    return std::string("prog: unknown option ") + word + " (prog --help lists the options)\n";
}

// A lone "-" after the directory gets this message too, while before any directory it is an
// unknown option.
std::string after_directory(const char* word)
{
    return std::string("prog: an option after the directory: ") + word +
           " (prog --help lists the options)\n";
}

std::string second_directory(const char* word)
{
    return std::string("prog: one directory at most, after the options; a second one: ") + word +
           " (prog --help lists the options)\n";
}

TEST(CommandLine, ArgumentTable)
{
    const std::string dflt = PLATFORM_DEFAULT_DEMO_DIR;
    // Later switches act on what earlier ones set: -v -q ends with time_info and verbose at 0, -q
    // -v with both at 1, and rename_messages stays 0 either way. Letters after the second are
    // ignored, so -Dxyz acts as -D and -d- as -d. An empty argument counts as a directory and
    // replaces the default.
    const argument_case cases[] = {
        {{}, -1, {0, 0, 0, 0, 0, 1}, dflt},
        {{"dir"}, -1, {0, 0, 0, 0, 0, 1}, "dir"},
        {{"-t"}, -1, {1, 0, 0, 0, 0, 1}, dflt},
        {{"-v"}, -1, {1, 1, 0, 0, 0, 1}, dflt},
        {{"-D"}, -1, {1, 1, 1, 0, 0, 1}, dflt},
        {{"-Dxyz"}, -1, {1, 1, 1, 0, 0, 1}, dflt},
        {{"-d", "-n", "dir"}, -1, {0, 0, 0, 1, 1, 1}, "dir"},
        {{"-D", "-d", "-n", "-q"}, -1, {0, 0, 0, 1, 1, 0}, dflt},
        {{"-v", "-q"}, -1, {0, 0, 0, 0, 0, 0}, dflt},
        {{"-q", "-v"}, -1, {1, 1, 0, 0, 0, 0}, dflt},
        {{"-q", "-D"}, -1, {1, 1, 1, 0, 0, 0}, dflt},
        {{"dir", "-v"}, 43, {}, after_directory("-v")},
        {{"dir", "-"}, 43, {}, after_directory("-")},
        {{"a", "b"}, 43, {}, second_directory("b")},
        {{"-v", "a", "b"}, 43, {}, second_directory("b")},
        {{"-"}, 43, {}, unknown("-")},
        {{"--"}, 43, {}, unknown("--")},
        {{"-x", "dir"}, 43, {}, unknown("-x")},
        {{"-V"}, 43, {}, unknown("-V")},
        {{"-v", "-T"}, 43, {}, unknown("-T")},
        {{""}, -1, {0, 0, 0, 0, 0, 1}, ""},
        {{"-n", "-d-"}, -1, {0, 0, 0, 1, 1, 1}, dflt},
    };
    for (const argument_case& c : cases) {
        // The pointers borrow the strings of c.args, which outlive the call. No null pointer ends
        // the array, so the parser has to go by the count.
        std::vector<char*> argv{const_cast<char*>("prog")};
        std::string trace;
        for (const std::string& a : c.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
            // The brackets keep an empty argument visible in a failure message, as [].
            trace += " [" + a + "]";
        }
        SCOPED_TRACE(trace);
        ::testing::internal::CaptureStderr();
        run_settings_record settings;
        report_out out = {&platform_host, 0};
        int status = parse_arguments(&out, (int)argv.size(), argv.data(), &settings);
        // Each capture must be ended before the next case starts one, as gtest allows a single
        // stderr capture at a time.
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.status, status);
        if (c.status == 43) {
            EXPECT_EQ(c.demo_dir + USAGE, err);
            continue;
        }
        EXPECT_EQ("", err);
        // The order must be that of switches in argument_case, since the two are compared by
        // index.
        const int got[6] = {settings.time_info,      settings.verbose, settings.debug,
                            settings.delete_unsaved, settings.no_copy, settings.rename_messages};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(c.switches[i], got[i]) << "switch " << i;
        // Compares the text, not the pointer, as the directory may come from argv or from the
        // default.
        EXPECT_STREQ(c.demo_dir.c_str(), settings.demo_dir);
        EXPECT_STREQ("prog", settings.program_name);
    }
}

// A two-dash word must match in full and in case, so --dry-runs and --Summary are refused.
TEST(CommandLine, LongOptionsAreWholeWords)
{
    struct long_case {
        std::vector<std::string> args;
        int status;
        int dry_run, summary, delete_unsaved;
    };
    const long_case cases[] = {
        {{"--dry-run", "-d", "dir"}, -1, 1, 0, 1},
        {{"-d", "--summary"}, -1, 0, 1, 1},
        {{"--summary", "--dry-run"}, -1, 1, 1, 0},
        {{"--dry-runs"}, 43, 0, 0, 0},
        {{"--Summary"}, 43, 0, 0, 0},
        // A one-dash word counts by its second letter, as it always did.
        {{"-dry-run"}, -1, 0, 0, 1},
    };
    for (const long_case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("prog")};
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        SCOPED_TRACE(c.args[0]);
        ::testing::internal::CaptureStderr();
        run_settings_record settings;
        report_out out = {&platform_host, 0};
        EXPECT_EQ(c.status, parse_arguments(&out, (int)argv.size(), argv.data(), &settings));
        // The refused word is taken from args[0], so a row of status 43 must have it first.
        EXPECT_EQ(c.status == 43 ? unknown(c.args[0].c_str()) + USAGE : "",
                  ::testing::internal::GetCapturedStderr());
        if (c.status != 43) {
            EXPECT_EQ(c.dry_run, settings.dry_run);
            EXPECT_EQ(c.summary, settings.summary);
            EXPECT_EQ(c.delete_unsaved, settings.delete_unsaved);
        }
    }
}

}  // namespace
