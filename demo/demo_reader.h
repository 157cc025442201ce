// Reads one demo file: its playing time as a frame count corrected for the
// game speed and PC class, and the count of 0xFF bytes after the header.
#pragma once

#include <cstdint>

#include "common/report.h"
#include "platform/platform.h"

/// Offset of the first move byte; the header lies before it.
#define DEMO_MOVES_OFFSET 1537

/// Largest corrected count; longer demos saturate at it.
#define DEMO_COUNT_MAX 2147483647

/// How a reading of one demo ended.
enum demo_result {
    DEMO_MEASURED,     // read to its end
    DEMO_NO_FILE,      // nothing at the path, or a directory
    DEMO_CANNOT_OPEN,  // something there that cannot be opened as a file
    DEMO_CANNOT_READ,  // opened, but a read failed before its end
    DEMO_BAD_SPEED,    // a speed code above 10
};

/// What one reading found, before a word of it is printed: all that the
/// lines about the demo need, and the identity of the file read.
struct demo_reading {
    int result;         // a demo_result
    int count;          // corrected count, when measured, shown at most DEMO_COUNT_MAX
    int64_t corrected;  // and as it is: what demos are compared by
    int ff_count;
    int speed_code;  // as read, for the incorrect-speed line
    int speed;
    int fast_pc;
    int numerator;
    int denominator;
    int64_t frame_cnt;
    platform_file_id id;  // once opened
    int error;            // why it could not be opened (an errno), when it could not
};

/// Whether the reading r failed for want of descriptors or memory: a
/// failure of the run, not of the file.
int demo_lacked_resources(const demo_reading* r);

/// Reads the demo at demo_path into *reading, through host, in blocks read
/// into buffer (DEMO_BLOCK_SIZE bytes, each thread its own); prints nothing.
void read_demo(const platform_operations* host, const char* demo_path, demo_reading* reading,
               unsigned char* buffer);

/// A read of an open file for read_open_demo, with a context of its own:
/// the count, 0 at the end, or -1 (file_read's contract).
typedef long (*demo_read_fn)(void* context, int fd, void* buf, size_t size);

/// A demo_read_fn whose context is a host: its file_read.
long demo_read_from_host(void* host, int fd, void* buf, size_t size);

/// The size of the blocks in which demos are best read.
#define DEMO_BLOCK_SIZE ((size_t)128 * 1024)

/// Measures the demo open as fd into *reading (all but its identity),
/// reading it with read_fn in blocks of size bytes (2 KB at least, so that
/// the first holds the header) into buffer; to its end, or only its first
/// expected bytes unless expected is negative. Returns 0, or -1 when a
/// read fails.
int read_open_demo(int fd, demo_read_fn read_fn, void* context, unsigned char* buffer, size_t size,
                   long long expected, demo_reading* reading);

/// Prints to out what a measurement of demo_path shows: its failure line,
/// or when debug its speed diagnostics. A path with no file (DEMO_NO_FILE)
/// is named only when report_open_failure is set. Returns the corrected
/// count (0 or more), or -1.
int report_demo(report_out* out, int debug, const char* demo_path, const demo_reading* reading,
                int report_open_failure);
