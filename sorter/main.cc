// demosort: measures the demos of one directory and keeps the fastest
// signed demo of each level in its "save" subdirectory.
#include "sorter/command_line.h"
#include "sorter/scan.h"

int main(int argc, char** argv)
{
    int status = parse_arguments(argc, argv);
    if (status != -1)
        return status;
    return scan_directory();
}
