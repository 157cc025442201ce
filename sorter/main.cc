// demosort: measures the demos of one directory and keeps the fastest
// signed demo of each level in its "save" subdirectory.
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/command_line.h"
#include "sorter/pipeline.h"
#include "sorter/scan.h"

// Flushes and closes standard output. Returns 0, or -1 when some of the
// report could not be written (said on standard error).
static int close_report(const report_out* out)
{
    errno = 0;
    int failed = fflush(stdout) != 0 || ferror(stdout);
    // The first failure's reason, which the stream may have lost since.
    int error = out->first_loss;
    if (error == 0)
        error = errno != 0 ? errno : EIO;
    // A standard output closed from the start only matters if written to.
    if (fclose(stdout) != 0 && !failed && errno != EBADF) {
        failed = 1;
        error = errno != 0 ? errno : EIO;
    }
    if (failed)
        fprintf(stderr, "Could not write to standard output: %s\n", strerror(error));
    return failed ? -1 : 0;
}

int main(int argc, char** argv)
{
    // Each write to standard error goes out at once, as C promises of it
    // but not every runtime keeps (Windows' buffers it in a file or pipe):
    // with standard output flushed before each of its lines, both streams
    // in one file or pipe keep the order they were written in.
    setvbuf(stderr, nullptr, _IONBF, 0);
    const platform_operations* host = &platform_host;
    report_out out = {host, 0};
    run_settings_record settings;
    int status = parse_arguments(&out, argc, host->arguments(host, argc, argv), &settings);
    // The build says when helpers start: as installed, and for the tests
    // and the benchmark with the read-ahead off, or on from the first name.
    if (status == -1)
        status = scan_directory(host, &settings, &out, DEMOSORT_READ_AHEAD_MIN_NAMES);
    // A report lost to a full disk is no success.
    if (close_report(&out) != 0 && status == 0)
        status = SCAN_FAILED;
    host->keep_window(host);
    return status;
}
