#include "demo/demo_reader.h"

#include <errno.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "platform/platform.h"
#include "platform/vector.h"

#define SPEED_OFFSET 1532
#define FAST_PC_CLASS 0x50
#define MAX_SPEED_CODE 10

struct speed_factor {
    int numerator;
    int denominator;
};

// Indexed by speed; kept unreduced because the debug line shows them so.
static const speed_factor SLOW_PC_FACTORS[MAX_SPEED_CODE + 1] = {
    {1, 1}, {11, 10}, {9, 8}, {7, 6}, {5, 4}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2},
};
static const speed_factor FAST_PC_FACTORS[MAX_SPEED_CODE + 1] = {
    {1, 2}, {6, 10}, {5, 8}, {4, 6}, {3, 4}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2},
};

static int saturate(int64_t value)
{
    return value > DEMO_COUNT_MAX ? DEMO_COUNT_MAX : (int)value;
}

// Byte-wide lanes in vector registers (a GCC and Clang extension): a lane
// takes LANE_ROUNDS nibbles (at most 15 each) before it could overflow,
// and is then added into a 16-bit lane, which takes WIDE_CHUNKS of those
// before it is added into the total.
#define LANES 32
#define LANE_ROUNDS 17
#define LANE_CHUNK ((size_t)LANES * LANE_ROUNDS)
#define WIDE_CHUNKS 256
#define FF_ROUNDS 255
#define FF_CHUNK ((size_t)LANES * FF_ROUNDS)
typedef unsigned char byte_lanes __attribute__((vector_size(LANES)));
typedef signed char flag_lanes __attribute__((vector_size(LANES)));
typedef unsigned short wide_lanes __attribute__((vector_size(2 * LANES)));

// By pointer: a vector this wide passed by value has no fixed ABI.
static uint64_t sum_of(const wide_lanes* wide)
{
    uint64_t sum = 0;
    for (int i = 0; i < LANES; i++)
        sum += (*wide)[i];
    return sum;
}

// Adds the frames of the move bytes at p to *frames: each byte's high
// nibble plus one, up to the terminator (the first 0xFF) or the end of the
// n bytes. Returns how many move bytes there were. Whole chunks go through
// the lanes, which also flag any 0xFF; the chunk holding the terminator,
// and the tail, go byte by byte.
PLATFORM_VECTOR_CLONES
static size_t add_move_frames(const unsigned char* p, size_t n, int64_t* frames)
{
    uint64_t sum = 0;
    size_t done = 0;
    wide_lanes wide = {};
    for (int chunks = 0; n - done >= LANE_CHUNK; chunks++) {
        const unsigned char* q = p + done;
        byte_lanes nibbles = {};
        byte_lanes most = {};  // a 0xFF shows as the largest byte
        for (int round = 0; round < LANE_ROUNDS; round++, q += LANES) {
            byte_lanes v;
            memcpy(&v, q, sizeof v);
            nibbles += v >> 4;
            most = most > v ? most : v;
        }
        flag_lanes ff = (flag_lanes)(most == 0xFF);
        uint64_t flags[LANES / 8];
        memcpy(flags, &ff, sizeof flags);
        if (flags[0] | flags[1] | flags[2] | flags[3])
            break;
        if (chunks == WIDE_CHUNKS) {
            sum += sum_of(&wide);
            wide = wide_lanes{};
            chunks = 0;
        }
        wide += __builtin_convertvector(nibbles, wide_lanes);
        done += LANE_CHUNK;
    }
    sum += sum_of(&wide);
    for (; done < n && p[done] != 0xFF; done++)
        sum += p[done] >> 4;
    *frames += (int64_t)(sum + done);
    return done;
}

// The 0xFF bytes among n bytes.
PLATFORM_VECTOR_CLONES
static uint64_t count_ff(const unsigned char* p, size_t n)
{
    uint64_t count = 0;
    while (n >= FF_CHUNK) {
        byte_lanes lanes = {};
        for (int round = 0; round < FF_ROUNDS; round++, p += LANES) {
            byte_lanes v;
            memcpy(&v, p, sizeof v);
            lanes -= (byte_lanes)(v == 0xFF);  // a true lane is -1
        }
        for (int i = 0; i < LANES; i++)
            count += lanes[i];
        n -= FF_CHUNK;
    }
    for (size_t i = 0; i < n; i++)
        count += p[i] == 0xFF;
    return count;
}

// The byte at offset among the len bytes read, or -1 (EOF) when the file
// ends before it, as a byte-at-a-time read would give.
static int byte_at(const unsigned char* p, size_t len, size_t offset)
{
    return offset < len ? p[offset] : -1;
}

// Reads with read_fn until buf holds size bytes or the file ends. Returns
// the bytes read, or -1 when a read fails.
static long fill_block(int fd, demo_read_fn read_fn, void* context, unsigned char* buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        long n = read_fn(context, fd, buf + got, size - got);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (long)got;
}

int read_open_demo(int fd, demo_read_fn read_fn, void* context, unsigned char* buffer, size_t size,
                   long long expected, demo_reading* r)
{
    // The header and the moves come in one pass from the start. A file
    // shorter than the header reads EOF (-1) for the missing speed bytes,
    // which takes part in the XOR as is.
    long long left = expected;
    size_t want = left >= 0 && (unsigned long long)left < size ? (size_t)left : size;
    long got = fill_block(fd, read_fn, context, buffer, want);
    if (got < 0)
        return -1;
    size_t len = (size_t)got;
    int x = byte_at(buffer, len, SPEED_OFFSET) ^ byte_at(buffer, len, SPEED_OFFSET + 3);
    r->speed_code = x & 0x0F;
    r->fast_pc = (x & 0xF0) == FAST_PC_CLASS;
    if (r->speed_code > MAX_SPEED_CODE) {
        r->result = DEMO_BAD_SPEED;
        return 0;
    }
    r->speed = MAX_SPEED_CODE - r->speed_code;

    int64_t frame_cnt = 0;
    int64_t ff = 0;
    size_t skip = DEMO_MOVES_OFFSET;  // header bytes still to pass over
    for (;;) {
        const unsigned char* p = buffer;
        size_t n = len;
        size_t passed = skip < n ? skip : n;
        p += passed;
        n -= passed;
        skip -= passed;
        if (ff == 0 && n > 0) {
            size_t moves = add_move_frames(p, n, &frame_cnt);
            p += moves;
            n -= moves;
        }
        ff += count_ff(p, n);
        if (len < want)
            break;  // the end of the file
        if (left >= 0 && (left -= (long long)len) == 0)
            break;  // as far as the caller asked
        want = left >= 0 && (unsigned long long)left < size ? (size_t)left : size;
        got = fill_block(fd, read_fn, context, buffer, want);
        if (got < 0)
            return -1;
        len = (size_t)got;
    }

    const speed_factor* factor =
        r->fast_pc ? &FAST_PC_FACTORS[r->speed] : &SLOW_PC_FACTORS[r->speed];
    r->numerator = factor->numerator;
    r->denominator = factor->denominator;
    r->frame_cnt = frame_cnt;
    r->corrected = frame_cnt * factor->numerator / factor->denominator;
    r->count = saturate(r->corrected);
    r->ff_count = saturate(ff);
    r->result = DEMO_MEASURED;
    return 0;
}

long demo_read_from_host(void* host, int fd, void* buf, size_t size)
{
    const platform_operations* h = static_cast<const platform_operations*>(host);
    return h->file_read(h, fd, buf, size);
}

void read_demo(const platform_operations* host, const char* demo_path, demo_reading* r,
               unsigned char* buffer)
{
    memset(r, 0, sizeof *r);
    int fd = host->open_demo(host, demo_path, &r->id);
    if (fd < 0) {
        r->error = fd == PLATFORM_NO_DESCRIPTORS ? EMFILE : errno;
        // Only a path with nothing there holds no demo: anything else that
        // will not open may be a demo that must not be overwritten. The
        // open says itself where nothing is there (ENOENT); else a look.
        int kind = r->error == ENOENT ? PLATFORM_NO_ENTRY : host->probe(host, demo_path);
        r->result = kind == PLATFORM_NO_ENTRY || kind == PLATFORM_ENTRY_DIRECTORY
                        ? DEMO_NO_FILE
                        : DEMO_CANNOT_OPEN;
        return;
    }
    if (read_open_demo(fd, demo_read_from_host, const_cast<platform_operations*>(host), buffer,
                       DEMO_BLOCK_SIZE, -1, r) != 0) {
        r->result = DEMO_CANNOT_READ;
        r->ff_count = 0;
    }
    host->file_close(host, fd);
}

int demo_lacked_resources(const demo_reading* r)
{
    return r->result == DEMO_CANNOT_OPEN &&
           (r->error == EMFILE || r->error == ENFILE || r->error == ENOMEM);
}

int report_demo(report_out* out, int debug, const char* demo_path, const demo_reading* r,
                int report_open_failure)
{
    switch (r->result) {
    case DEMO_NO_FILE:
        if (report_open_failure)
            report_name(out, stderr, "Could not open file ", demo_path, "\n");
        return -1;
    case DEMO_CANNOT_OPEN:
        report_name(out, stderr, "Could not open file ", demo_path, "\n");
        return -1;
    case DEMO_CANNOT_READ:
        report_name(out, stderr, "Could not read file ", demo_path, "\n");
        return -1;
    case DEMO_BAD_SPEED:
        report_name(out, stderr, "file ", demo_path, "");
        fprintf(stderr, " has incorrect speed: %d\n", r->speed_code);
        return -1;
    default:
        break;
    }
    if (debug) {
        if (r->fast_pc) {
            report_name(out, stdout, "", demo_path, "");
            printf(": fast PC, speed = %d, factor = %d/%d, frame_cnt = %" PRId64
                   ", corected_count = %d\n",
                   r->speed, r->numerator, r->denominator, r->frame_cnt, r->count);
        } else {
            printf("slow PC, speed = %d, factor = %d/%d, frame_cnt = %" PRId64
                   ", corected_count = %d\n",
                   r->speed, r->numerator, r->denominator, r->frame_cnt, r->count);
        }
    }
    return r->count;
}
