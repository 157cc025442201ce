// libFuzzer target: the whole input is written to a file and measured by
// the reader the program uses, then checked against a byte-by-byte model
// of the format.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "demo/demo_reader.h"
#include "tests/measure_demo.h"

static char path[64];

struct expected {
    int count;
    int ff_count;
};

// The format read the plain way, one byte at a time from a buffer.
static expected model(const uint8_t* data, size_t size)
{
    static const int slow[11][2] = {{1, 1}, {11, 10}, {9, 8}, {7, 6}, {5, 4}, {3, 2},
                                    {4, 2}, {5, 2},   {6, 2}, {7, 2}, {8, 2}};
    static const int fast[11][2] = {{1, 2}, {6, 10}, {5, 8}, {4, 6}, {3, 4}, {2, 2},
                                    {3, 2}, {4, 2},  {5, 2}, {6, 2}, {7, 2}};
    int a = size > 1532 ? data[1532] : -1;
    int b = size > 1535 ? data[1535] : -1;
    int x = a ^ b;
    if ((x & 0x0F) > 10)
        return {-1, 0};
    const int* factor = ((x & 0xF0) == 0x50 ? fast : slow)[10 - (x & 0x0F)];
    long long frames = 0, ff = 0;
    for (size_t i = 1537; i < size; i++) {
        if (data[i] == 0xFF)
            ff++;
        if (ff == 0)
            frames += (data[i] >> 4) + 1;
    }
    long long count = frames * factor[0] / factor[1];
    return {count > INT_MAX ? INT_MAX : (int)count, (int)ff};
}

static void remove_input_file()
{
    remove(path);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    snprintf(path, sizeof path, "/tmp/demosort-fuzz-%d.cv", (int)getpid());
    // libFuzzer ends a timed run with exit(): the file goes with it.
    atexit(remove_input_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = fopen(path, "wb");
    if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0)
        abort();
    int ff_count = -5;
    // The diagnostics too, half of the time.
    int count = measure_demo(path, &ff_count, 1, (int)(size % 2));
    expected want = model(data, size);
    if (count != want.count || ff_count != want.ff_count) {
        fprintf(stderr, "measured %d with %d 0xff bytes, expected %d with %d\n", count, ff_count,
                want.count, want.ff_count);
        abort();
    }
    return 0;
}
