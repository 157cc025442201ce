/*
 * Checks what measuring a demo file yields: the corrected frame count, the number of 0xFF bytes
 * from the terminator on, and the text printed to stdout and stderr. The tests build a demo in
 * memory, the fixture writes it to a temporary directory, and measure runs the reader on it with
 * both streams captured. Cases are mostly tables or loops around that one path, with a trace
 * naming the failing row. They cover short files, the speed arithmetic, rejected speeds, open
 * failures, block edges and a count too large for 32 bits.
 */
#include "demo/demo_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/demo_builder.h"
#include "tests/measure_demo.h"
#include "tests/test_support.h"

namespace
{

// Builds a string from byte values, zeros included. Appending a literal such as "\x00\x10" to a
// std::string would stop at its first zero byte and add nothing, so moves of 0x00 have to come
// through here.
std::string raw(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += (char)b;
    return s;
}

struct measured {
    int count;
    int ff_count;
    std::string out;
    std::string err;
};

// googletest makes a new fixture object for each test, so the directory and the debug flag start
// afresh and nothing set in one test reaches the next.
class DemoReaderTest : public ::testing::Test
{
  protected:
    void SetUp() override { dir_ = make_temp_dir("reader"); }
    void TearDown() override { remove_tree(dir_); }

    // Writes to the same name on each call, so a returned path stands for the bytes of the latest
    // call only: measure it before putting the next. The check is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    std::string put(const std::string& bytes)
    {
        std::string path = dir_ + "/d.cv";
        EXPECT_EQ(0, write_demo_file(path, bytes));
        return path;
    }

    // Runs the reader between the start and the end of a capture of both streams. googletest
    // allows one capture of a stream at a time, so both must be fetched here before the next call
    // can start its own.
    measured measure(const std::string& path, int report = 1) const
    {
        measured m;
        // A value no case expects, so a reader that returns without setting the count is caught,
        // on its failure paths too.
        m.ff_count = 99;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        m.count = measure_demo(path.c_str(), &m.ff_count, report, debug_);
        m.out = ::testing::internal::GetCapturedStdout();
        m.err = ::testing::internal::GetCapturedStderr();
        return m;
    }

    std::string dir_;
    int debug_ = 0;  // -D
};

// One file's bytes and what they measure to; ff_count takes in the terminator itself and any 0xFF
// after it.
struct layout_case {
    const char* what;
    std::string bytes;
    int count;
    int ff_count;
};

TEST_F(DemoReaderTest, CountsMovesTerminatorAndSignature)
{
    const std::string slow10 = demo_header(0x00, 0x00);  // speed 10, slow PC: 8/2
    // A move byte stands for its high nibble plus one frames. In the first row 0x00, 0x10 and 0x2F
    // give 1 + 2 + 3 = 6 frames, and 6 * 8 / 2 = 24. Bytes after the first 0xFF add no frames, and
    // a file that ends early is measured as far as it goes, without an error.
    const layout_case cases[] = {
        {"three moves, terminator", slow10 + raw({0x00, 0x10, 0x2F, 0xFF}), 24, 1},
        {"signature after it", slow10 + raw({0x00, 0x10, 0x2F, 0xFF, 0x41, 0x42, 0xFF}), 24, 2},
        {"terminator first", slow10 + "\xff\x10\x20", 0, 1},
        {"exactly the header", slow10, 0, 0},
        {"moves, no terminator", slow10 + raw({0x00, 0x10}), 12, 0},
        {"three 0xff", slow10 + "\x10\xff\xff\xff", 8, 3},
        {"empty file", "", 0, 0},
        {"shorter than the speed byte", std::string(100, '\x00'), 0, 0},
        // B reads as EOF (-1): A ^ -1 = ~A, so A = 0x05 gives code 10, slow.
        {"ends after speed byte A", std::string(1532, '\0') + "\x05", 0, 0},
        {"ends before the moves", std::string(1532, '\0') + raw({0x0A, 0x00, 0x00, 0x00}), 0, 0},
        {"low nibble ignored", slow10 + "\x0f\x1e\xff", 12, 1},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        measured m = measure(put(c.bytes));
        EXPECT_EQ(c.count, m.count);
        EXPECT_EQ(c.ff_count, m.ff_count);
        EXPECT_EQ("", m.out);
        EXPECT_EQ("", m.err);
    }
}

TEST_F(DemoReaderTest, SpeedFactorsForBothPcClasses)
{
    struct factor_case {
        int a, b;
        const char* line;  // debug line, "%s" marks the path
        // The division drops the remainder: 1000 * 7 / 6 is 1166, and 1000 * 4 / 6 is 666.
        int count;         // of 1000 frames
    };
    // The low nibble of A ^ B is a code, and the speed is 10 minus it: 0x07 gives speed 3. The
    // high nibble picks the PC class, so 0x53 ^ 0x03 = 0x50 is a fast PC at speed 10, while 0xF7
    // is a slow one at speed 3. The slow PC's line carries no path, the fast one's begins with it.
    const factor_case cases[] = {
        {0x0A, 0x00, "slow PC, speed = 0, factor = 1/1, frame_cnt = 1000, corected_count = 1000",
         1000},
        {0x09, 0x00, "slow PC, speed = 1, factor = 11/10, frame_cnt = 1000, corected_count = 1100",
         1100},
        {0x08, 0x00, "slow PC, speed = 2, factor = 9/8, frame_cnt = 1000, corected_count = 1125",
         1125},
        {0x07, 0x00, "slow PC, speed = 3, factor = 7/6, frame_cnt = 1000, corected_count = 1166",
         1166},
        {0x06, 0x00, "slow PC, speed = 4, factor = 5/4, frame_cnt = 1000, corected_count = 1250",
         1250},
        {0x05, 0x00, "slow PC, speed = 5, factor = 3/2, frame_cnt = 1000, corected_count = 1500",
         1500},
        {0x04, 0x00, "slow PC, speed = 6, factor = 4/2, frame_cnt = 1000, corected_count = 2000",
         2000},
        {0x03, 0x00, "slow PC, speed = 7, factor = 5/2, frame_cnt = 1000, corected_count = 2500",
         2500},
        {0x02, 0x00, "slow PC, speed = 8, factor = 6/2, frame_cnt = 1000, corected_count = 3000",
         3000},
        {0x01, 0x00, "slow PC, speed = 9, factor = 7/2, frame_cnt = 1000, corected_count = 3500",
         3500},
        {0x00, 0x00, "slow PC, speed = 10, factor = 8/2, frame_cnt = 1000, corected_count = 4000",
         4000},
        {0x5A, 0x00, "%s: fast PC, speed = 0, factor = 1/2, frame_cnt = 1000, corected_count = 500",
         500},
        {0x59, 0x00,
         "%s: fast PC, speed = 1, factor = 6/10, frame_cnt = 1000, corected_count = 600", 600},
        {0x58, 0x00, "%s: fast PC, speed = 2, factor = 5/8, frame_cnt = 1000, corected_count = 625",
         625},
        {0x57, 0x00, "%s: fast PC, speed = 3, factor = 4/6, frame_cnt = 1000, corected_count = 666",
         666},
        {0x56, 0x00, "%s: fast PC, speed = 4, factor = 3/4, frame_cnt = 1000, corected_count = 750",
         750},
        {0x55, 0x00,
         "%s: fast PC, speed = 5, factor = 2/2, frame_cnt = 1000, corected_count = 1000", 1000},
        {0x54, 0x00,
         "%s: fast PC, speed = 6, factor = 3/2, frame_cnt = 1000, corected_count = 1500", 1500},
        {0x53, 0x00,
         "%s: fast PC, speed = 7, factor = 4/2, frame_cnt = 1000, corected_count = 2000", 2000},
        {0x52, 0x00,
         "%s: fast PC, speed = 8, factor = 5/2, frame_cnt = 1000, corected_count = 2500", 2500},
        {0x51, 0x00,
         "%s: fast PC, speed = 9, factor = 6/2, frame_cnt = 1000, corected_count = 3000", 3000},
        {0x50, 0x00,
         "%s: fast PC, speed = 10, factor = 7/2, frame_cnt = 1000, corected_count = 3500", 3500},
        // Only A ^ B counts, and only 0x50 in the high nibble is a fast PC.
        {0x53, 0x03,
         "%s: fast PC, speed = 10, factor = 7/2, frame_cnt = 1000, corected_count = 3500", 3500},
        {0xA5, 0xF5,
         "%s: fast PC, speed = 10, factor = 7/2, frame_cnt = 1000, corected_count = 3500", 3500},
        {0x60, 0x00, "slow PC, speed = 10, factor = 8/2, frame_cnt = 1000, corected_count = 4000",
         4000},
        {0xF7, 0x00, "slow PC, speed = 3, factor = 7/6, frame_cnt = 1000, corected_count = 1166",
         1166},
    };
    debug_ = 1;
    for (const factor_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string path = put(demo_header(c.a, c.b) + demo_moves(1000) + "\xff\xff");
        measured m = measure(path);
        std::string line = c.line;
        size_t mark = line.find("%s");
        // Lines for a slow PC have no mark and are compared as they stand.
        if (mark != std::string::npos)
            line.replace(mark, 2, path);
        EXPECT_EQ(c.count, m.count);
        EXPECT_EQ(2, m.ff_count);
        EXPECT_EQ(line + "\n", m.out);
        EXPECT_EQ("", m.err);
    }
}

TEST_F(DemoReaderTest, NoDebugLineWithoutDebug)
{
    // 100 frames at 7/2 make 350: the count is the same kind of result with the debug line off.
    measured m = measure(put(demo_header(0x50, 0x00) + demo_moves(100) + "\xff"));
    EXPECT_EQ(350, m.count);
    EXPECT_EQ("", m.out);
}

TEST_F(DemoReaderTest, IncorrectSpeedIsReportedWithTheRawCode)
{
    struct speed_case {
        std::string bytes;
        int code;
    };
    // Codes 11 to 15 would give a speed below zero and are refused. The high nibble plays no part
    // in that: 0x5F ^ 0x50 = 0x0F is code 15, and 0xFC is code 12.
    const speed_case cases[] = {
        {demo_header(0x0B, 0x00) + "\x10\xff\xff", 11},
        {demo_header(0x5F, 0x50) + "\x10\xff\xff", 15},
        {demo_header(0xFC, 0x00) + "\x10\xff\xff", 12},
        // B past the end reads as -1: A = 0x00 gives code 15.
        {std::string(1533, '\0'), 15},
    };
    // With debug on, the empty stdout expected below shows that a refused speed prints no debug
    // line.
    debug_ = 1;
    for (const speed_case& c : cases) {
        std::string path = put(c.bytes);
        measured m = measure(path);
        EXPECT_EQ(-1, m.count);
        // Zero although 0xFF bytes follow the moves in three of the rows: a refused demo reports
        // none of them.
        EXPECT_EQ(0, m.ff_count);
        EXPECT_EQ("", m.out);
        EXPECT_EQ("file " + path + " has incorrect speed: " + std::to_string(c.code) + "\n", m.err);
    }
}

TEST_F(DemoReaderTest, OpenFailuresAreReportedOnlyWhenAsked)
{
    const std::string missing = dir_ + "/missing.cv";
    measured m = measure(missing, 1);
    EXPECT_EQ(-1, m.count);
    EXPECT_EQ(0, m.ff_count);
    EXPECT_EQ("Could not open file " + missing + "\n", m.err);

    // Without the report flag only the message goes; the result is still -1 and the count still
    // zero.
    m = measure(missing, 0);
    EXPECT_EQ(-1, m.count);
    EXPECT_EQ(0, m.ff_count);
    EXPECT_EQ("", m.err);

    // A directory opens for reading on some hosts; it must not measure.
    m = measure(dir_, 1);
    EXPECT_EQ(-1, m.count);
    EXPECT_EQ("Could not open file " + dir_ + "\n", m.err);
}

TEST_F(DemoReaderTest, TerminatorAndSignatureAnywhere)
{
    // The reader works on blocks: put the terminator and the signature at
    // and around every edge a block or a lane chunk may have.
    const size_t edges[] = {
        0,      1,     543, 544, 545, 1088, 65535 - 1537, 65536 - 1537, 65537 - 1537, 131072 - 1537,
        131072, 200000};
    // The header takes 1537 bytes, so the terminator lands at offset 1537 + moves: 65535 - 1537
    // moves put it on the last byte of the first 65536, and one more move puts it on the first
    // byte after them.
    for (size_t moves : edges) {
        // A gap of 70000 is longer than 65536 bytes, so both the signature and the run of 0xFF
        // after it cross such an edge wherever they begin.
        for (size_t gap : {0, 1, 600, 70000}) {  // signature bytes
            SCOPED_TRACE(std::to_string(moves) + " moves, signature of " + std::to_string(gap));
            std::string bytes = demo_header(0x00, 0x00) + std::string(moves, '\x13') + "\xff" +
                                std::string(gap, 's') + "\xff" + std::string(gap, '\xff');
            measured m = measure(put(bytes));
            EXPECT_EQ((int)(moves * 2 * 4), m.count);  // 2 frames each, factor 8/2
            // The terminator, the 0xFF that ends the signature, and the gap bytes of 0xFF after
            // that.
            EXPECT_EQ((int)(2 + gap), m.ff_count);
        }
    }
}

TEST_F(DemoReaderTest, LongDemoSaturatesTheCorrectedCount)
{
    // 2^25 bytes of 16 frames at speed 10 on a slow PC: 2^29 frames, 2^31
    // corrected, one more than a 32-bit count can hold.
    debug_ = 1;
    // Only the corrected count is capped: the debug line still shows the full 536870912 frames,
    // and both 0xFF bytes are still counted. Multiplying by 8 before halving passes through 2^32,
    // so the arithmetic needs more than 32 bits on the way.
    std::string bytes = demo_header(0x00, 0x00) + std::string(1u << 25, '\xf0') + "\xff\xff";
    measured m = measure(put(bytes));
    EXPECT_EQ(DEMO_COUNT_MAX, m.count);
    EXPECT_EQ(2, m.ff_count);
    EXPECT_EQ("slow PC, speed = 10, factor = 8/2, frame_cnt = 536870912, corected_count = "
              "2147483647\n",
              m.out);
}

}  // namespace
