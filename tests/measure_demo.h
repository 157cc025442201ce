// Reads and reports one demo as the scan does, in one call: for the
// reader's tests, its fuzz target and its benchmark.
#pragma once

#include "demo/demo_reader.h"

/// Reads and reports (with the speed diagnostics where debug) the demo at
/// demo_path on the host, and sets *ff_count to its number of 0xFF bytes
/// from the moves on (0 after any failure). Returns the corrected count (0
/// or more), or -1.
inline int measure_demo(const char* demo_path, int* ff_count, int report_open_failure,
                        int debug = 0)
{
    static unsigned char block[DEMO_BLOCK_SIZE];
    demo_reading r;
    report_out out = {&platform_host, 0};
    read_demo(&platform_host, demo_path, &r, block);
    int count = report_demo(&out, debug, demo_path, &r, report_open_failure);
    *ff_count = count < 0 ? 0 : r.ff_count;
    return count;
}
