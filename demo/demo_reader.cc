#include "demo/demo_reader.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "common/run_settings.h"
#include "platform/platform.h"

#define SPEED_OFFSET 1532
#define FAST_PC_CLASS 0x50
#define MAX_SPEED_CODE 10

struct speed_factor {
    int numerator;
    int denominator;
};

// Indexed by speed; kept unreduced because the debug line shows them so.
static const speed_factor SLOW_PC_FACTORS[MAX_SPEED_CODE + 1] = {
    {1, 1}, {11, 10}, {9, 8}, {7, 6}, {5, 4}, {3, 2},
    {4, 2}, {5, 2},   {6, 2}, {7, 2}, {8, 2},
};
static const speed_factor FAST_PC_FACTORS[MAX_SPEED_CODE + 1] = {
    {1, 2}, {6, 10}, {5, 8}, {4, 6}, {3, 4}, {2, 2},
    {3, 2}, {4, 2},  {5, 2}, {6, 2}, {7, 2},
};

static int saturate(int64_t value)
{
    return value > DEMO_COUNT_MAX ? DEMO_COUNT_MAX : (int)value;
}

int measure_demo(const char* demo_path, int* ff_count, int report_open_failure)
{
    *ff_count = 0;
    FILE* file = platform_open_demo(demo_path);
    if (!file) {
        if (report_open_failure)
            fprintf(stderr, "Could not open file %s\n", demo_path);
        return -1;
    }
    if (fseek(file, DEMO_MOVES_OFFSET, SEEK_SET) != 0) {
        fprintf(stderr, "file %s is too short\n", demo_path);
        fclose(file);
        return -1;
    }
    // A short file reads EOF (-1) here, which takes part in the XOR as is.
    fseek(file, SPEED_OFFSET, SEEK_SET);
    int a = getc(file);
    getc(file);
    getc(file);
    int b = getc(file);
    int x = a ^ b;
    int speed_code = x & 0x0F;
    int fast_pc = (x & 0xF0) == FAST_PC_CLASS;
    if (speed_code > MAX_SPEED_CODE) {
        fprintf(stderr, "file %s has incorrect speed: %d\n", demo_path, speed_code);
        fclose(file);
        return -1;
    }
    int speed = MAX_SPEED_CODE - speed_code;
    getc(file);

    int64_t frame_cnt = 0;
    int64_t ff = 0;
    int c;
    while ((c = getc(file)) != EOF) {
        if (c == 0xFF)
            ff++;
        if (ff == 0)
            frame_cnt += (c >> 4) + 1;
    }
    fclose(file);

    const speed_factor* factor = fast_pc ? &FAST_PC_FACTORS[speed] : &SLOW_PC_FACTORS[speed];
    int count = saturate(frame_cnt * factor->numerator / factor->denominator);
    *ff_count = saturate(ff);
    if (run_settings.debug) {
        if (fast_pc)
            printf("%s: fast PC, speed = %d, factor = %d/%d, frame_cnt = %" PRId64 ", corected_count = %d\n",
                   demo_path, speed, factor->numerator, factor->denominator, frame_cnt,
                   count);
        else
            printf("slow PC, speed = %d, factor = %d/%d, frame_cnt = %" PRId64 ", corected_count = %d\n",
                   speed, factor->numerator, factor->denominator, frame_cnt, count);
    }
    return count;
}
