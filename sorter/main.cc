// demosort: measures the demos of one directory and keeps the fastest
// signed demo of each level in its "save" subdirectory.
#include "sorter/command_line.h"
#include "sorter/read_ahead.h"
#include "sorter/scan.h"

int main(int argc, char** argv)
{
#ifdef DEMOSORT_READ_AHEAD_MIN_NAMES
    // Builds for the tests and the benchmark: the read-ahead off, or eager.
    read_ahead_min_names = DEMOSORT_READ_AHEAD_MIN_NAMES;
#endif
    int status = parse_arguments(argc, argv);
    if (status != -1)
        return status;
    return scan_directory();
}
