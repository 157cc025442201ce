// Google Benchmark cases for the demo reader on demos of 2 KB, 64 KB and
// 16 MB, in bytes per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "demo/demo_reader.h"
#include "tests/demo_builder.h"
#include "tests/measure_demo.h"

static void measure(benchmark::State& state)
{
    const size_t size = (size_t)state.range(0);
    std::string bytes = make_demo(10, false, 0, 0);
    while (bytes.size() + 8 < size)
        bytes += (char)(0x13 + (bytes.size() * 16 % 0xE0));  // moves, never 0xFF
    bytes += "\xffsig\xff";
    std::string path = "/tmp/demosort-bench-" + std::to_string(getpid()) + ".cv";
    write_demo_file(path, bytes);
    for (auto _ : state) {
        int ff_count;
        benchmark::DoNotOptimize(measure_demo(path.c_str(), &ff_count, 1));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
    unlink(path.c_str());
}
BENCHMARK(measure)->Arg(2 << 10)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
