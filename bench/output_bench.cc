// The price of lines in order: standard output is flushed before each line
// on standard error, so that both land in one file as they were written.
// With both streams going to one file, a report line and then an error
// line, written as the program writes them (flushed) and as plain writes
// that leave the order to the buffers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/report.h"
#include "platform/platform.h"

static void report_then_error(benchmark::State& state)
{
    const bool ordered = state.range(0) != 0;
    std::string path = "/tmp/demosort-output-bench-" + std::to_string(getpid());
    int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(log, 1);
    dup2(log, 2);
    report_out out = {&platform_host, 0};
    for (auto _ : state) {
        fputs("file lvl01$1.cv has signature: time = 0:11.42\n", stdout);
        if (ordered) {
            report_name(&out, stderr, "file ", "lvl01$2.cv", " has no terminator byte\n");
        } else {
            fputs("file ", stderr);
            fputs("lvl01$2.cv", stderr);
            fputs(" has no terminator byte\n", stderr);
        }
    }
    fflush(stdout);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(log);
    unlink(path.c_str());
    state.SetLabel(ordered ? "flushed before the error line" : "order left to the buffers");
}
BENCHMARK(report_then_error)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
