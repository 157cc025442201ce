#include "sorter/command_line.h"

#include <cstdio>

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"

int show_usage()
{
    report_name(stderr, "Usage: ", run_settings.program_name, " [-D] [-d] [-n] [-v] [dirname]\n");
    fprintf(stderr, "   -D prints debug diagnostics (implies -v and -t)\n");
    fprintf(stderr, "   -d means delete all unsaved .cv files\n");
    fprintf(stderr, "   -n means do not copy\n");
    fprintf(stderr, "   -q prints only error messages\n");
    fprintf(stderr, "   -t prints time info\n");
    fprintf(stderr, "   -v prints verbose messages (implies -t)\n");
    return USAGE_STATUS;
}

// Applies one option; only its second character counts. Returns 0, or -1.
static int apply_option(const char* arg)
{
    switch (arg[1]) {
    case 'D':
        run_settings.debug = 1;
        run_settings.verbose = 1;
        run_settings.time_info = 1;
        return 0;
    case 'd':
        run_settings.delete_unsaved = 1;
        return 0;
    case 'n':
        run_settings.no_copy = 1;
        return 0;
    case 'q':
        run_settings.time_info = 0;
        run_settings.rename_messages = 0;
        run_settings.verbose = 0;
        run_settings.debug = 0;
        return 0;
    case 't':
        run_settings.time_info = 1;
        return 0;
    case 'v':
        run_settings.verbose = 1;
        run_settings.time_info = 1;
        return 0;
    default:
        return -1;
    }
}

int parse_arguments(int argc, char** argv)
{
    run_settings_reset();
    if (argc > 0 && argv[0])
        run_settings.program_name = argv[0];
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (apply_option(argv[i]) != 0)
            return show_usage();
    }
    if (argc - i > 1)
        return show_usage();
    if (argc - i == 1)
        run_settings.demo_dir = argv[i];
    return -1;
}
