/*
 * Composes demos in memory from a header, move bytes and 0xFF bytes, then writes them out, with
 * the last write time set a day back or left as it is.
 */
#include "tests/demo_builder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

std::string demo_header(int a, int b)
{
    std::string bytes(1537, '\0');
    bytes[1532] = (char)a;
    bytes[1535] = (char)b;
    return bytes;
}

int demo_speed_byte(int speed, bool fast_pc)
{
    // Speed 3 on a fast PC gives 7 | 0x50 = 0x57.
    return (10 - speed) | (fast_pc ? 0x50 : 0x00);
}

std::string demo_moves(long frames)
{
    std::string moves;
    for (; frames >= 16; frames -= 16)
        moves += (char)0xF3;  // the low nibble does not count
    // The rest is 1 to 15 frames, so the high nibble stays below 15 and the byte cannot be a 0xFF
    // terminator: 8 frames give 0x75.
    if (frames > 0)
        moves += (char)(((frames - 1) << 4) | 0x05);
    return moves;
}

std::string make_demo(int speed, bool fast_pc, long frames, int ff_bytes)
{
    std::string bytes = demo_header(demo_speed_byte(speed, fast_pc), 0) + demo_moves(frames);
    for (int i = 0; i < ff_bytes; i++) {
        if (i > 0)
            bytes += "sig";
        bytes += (char)0xFF;
    }
    return bytes;
}

int write_fresh_demo_file(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return -1;
    size_t put = fwrite(bytes.data(), 1, bytes.size(), file);
    // Closing flushes buffered bytes, so a failed write may show up here first.
    int closed = fclose(file);
    return put == bytes.size() && closed == 0 ? 0 : -1;
}

int date_back(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24), error);
    return error ? -1 : 0;
}

int write_demo_file(const std::string& path, const std::string& bytes)
{
    return write_fresh_demo_file(path, bytes) == 0 ? date_back(path) : -1;
}
