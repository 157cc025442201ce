#include "sorter/command_line.h"

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"

static void write_usage(report_out* report, const run_settings_record* settings, FILE* out)
{
    report_name(report, out, "Usage: ", settings->program_name, " [-D] [-d] [-n] [-v] [dirname]\n");
    fprintf(out, "   -D prints debug diagnostics (implies -v and -t)\n");
    fprintf(out, "   -d means delete all unsaved .cv files\n");
    fprintf(out, "   -n means do not copy\n");
    fprintf(out, "   -q prints only error messages\n");
    fprintf(out, "   -t prints time info\n");
    fprintf(out, "   -v prints verbose messages (implies -t)\n");
}

// Says what was wrong with the command line, word (what for) and after
// it, and where to read the options, then writes the usage text to
// standard error. Returns USAGE_STATUS.
static int show_usage(report_out* out, const run_settings_record* settings, const char* what,
                      const char* word, const char* after = "")
{
    report_name(out, stderr, "", settings->program_name, ": ");
    report_name(out, stderr, what, word, after);
    report_name(out, stderr, " (", settings->program_name, " --help lists the options)\n");
    write_usage(out, settings, stderr);
    return USAGE_STATUS;
}

// Says what was wrong with a second word after the directory dir: an
// option, which comes before the directory, or a second directory; a
// word in the form of the host's switches ("/v" on Windows) is said to be
// no option. Returns USAGE_STATUS.
static int show_second_word(report_out* out, const run_settings_record* settings, const char* dir,
                            const char* word)
{
    const platform_operations* host = out->host;
    if (word[0] == '-')
        return show_usage(out, settings, "an option after the directory: ", word);
    const char* a_switch = host->is_switch(host, dir)    ? dir
                           : host->is_switch(host, word) ? word
                                                         : nullptr;
    char hint[64] = "";
    if (a_switch)
        snprintf(hint, sizeof hint, "; options begin with -, as in -%s", a_switch + 1);
    return show_usage(out, settings,
                      "one directory at most, after the options; a second one: ", word, hint);
}

// Whether the last part of dir is named "save", in any case: a save
// directory, whose demos are the saved ones. "save/." is not. Returns the
// length of dir without the separators after that part, or 0.
static size_t names_save_directory(const char* dir)
{
    size_t end = strlen(dir);
    auto is_separator = [](char c) { return c == '/' || c == PLATFORM_SEPARATOR; };
    while (end > 0 && is_separator(dir[end - 1]))
        end--;
    size_t start = end;
    while (start > 0 && !is_separator(dir[start - 1]))
        start--;
    if (end - start != 4)
        return 0;
    for (size_t k = 0; k < 4; k++) {
        char c = dir[start + k];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != "save"[k])
            return 0;
    }
    return end;
}

// The help asked for: the usage text and the long options, on standard
// output. Returns 0.
static int show_help(report_out* out, const run_settings_record* settings)
{
    write_usage(out, settings, stdout);
    printf("   --dry-run prints every move and delete the run would make, and changes nothing\n");
    printf("   --summary prints at the end the new times and what became of every demo\n");
    printf("   --help prints this text\n");
    printf("   --version prints the version\n");
    printf("Only the second letter of a one-dash option counts: -dry is -d.\n");
    printf("-n -d deletes every demo, the best ones too.\n");
    return 0;
}

// The long options a run can take; any other word after "--" is a usage
// error, as it always was.
static int apply_long_option(run_settings_record* settings, const char* arg)
{
    if (strcmp(arg, "--dry-run") == 0) {
        settings->dry_run = 1;
        return 0;
    }
    if (strcmp(arg, "--summary") == 0) {
        settings->summary = 1;
        return 0;
    }
    return -1;
}

// Applies one option; only its second character counts. Returns 0, or -1.
static int apply_option(run_settings_record* settings, const char* arg)
{
    switch (arg[1]) {
    case 'D':
        settings->debug = 1;
        settings->verbose = 1;
        settings->time_info = 1;
        return 0;
    case 'd':
        settings->delete_unsaved = 1;
        return 0;
    case 'n':
        settings->no_copy = 1;
        return 0;
    case 'q':
        settings->time_info = 0;
        settings->rename_messages = 0;
        settings->verbose = 0;
        settings->debug = 0;
        return 0;
    case 't':
        settings->time_info = 1;
        return 0;
    case 'v':
        settings->verbose = 1;
        settings->time_info = 1;
        return 0;
    case '-':
        return apply_long_option(settings, arg);
    default:
        return -1;
    }
}

int parse_arguments(report_out* out, int argc, char** argv, run_settings_record* settings)
{
    const platform_operations* host = out->host;
    run_settings_reset(settings);
    if (argc > 0 && argv[0])
        settings->program_name = argv[0];
    // Asked for anywhere among the options, help and the version end the
    // reading at once.
    for (int i = 1; i < argc && (argv[i][0] == '-' || host->is_help_switch(host, argv[i])); i++) {
        if (strcmp(argv[i], "--help") == 0 || host->is_help_switch(host, argv[i]))
            return show_help(out, settings);
        if (strcmp(argv[i], "--version") == 0) {
            printf("demosort %s\n", DEMOSORT_VERSION);
            return 0;
        }
    }
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (apply_option(settings, argv[i]) != 0)
            return show_usage(out, settings, "unknown option ", argv[i]);
    }
    if (argc - i > 1)
        return show_second_word(out, settings, argv[i], argv[i + 1]);
    if (argc - i == 1)
        settings->demo_dir = argv[i];
    // Its demos are the saved ones: sorted, they would go into save/save.
    size_t save_len = argc - i == 1 ? names_save_directory(argv[i]) : 0;
    if (save_len > 0 && save_len < PLATFORM_PATH_SIZE) {
        char dir[PLATFORM_PATH_SIZE];
        memcpy(dir, argv[i], save_len);
        dir[save_len] = '\0';
        report_name(out, stderr, "", settings->program_name, ": ");
        report_name(out, stderr, "", argv[i],
                    " is a save directory: give the directory that holds it,");
        report_name(out, stderr, " or ", dir, "");
        fprintf(stderr, "%c. to sort this one all the same\n", PLATFORM_SEPARATOR);
        return USAGE_STATUS;
    }
    return -1;
}
