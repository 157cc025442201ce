// Builds demo files byte by byte, for the tests and the sample directory.
#pragma once

#include <string>

/// Header bytes up to the first move byte, with speed bytes a (offset 1532)
/// and b (offset 1535); every other byte is zero.
std::string demo_header(int a, int b);

/// The speed byte for speed 0..10 on the given PC class (with b = 0).
int demo_speed_byte(int speed, bool fast_pc);

/// Move bytes that add up to frames frames.
std::string demo_moves(long frames);

/// A whole demo: the header for speed and PC class, moves of frames frames,
/// then ff_bytes 0xFF bytes: 0 leaves out the terminator, 1 is an unsigned
/// demo, 2 a signed one (a signature between the two), more is weird.
std::string make_demo(int speed, bool fast_pc, long frames, int ff_bytes);

/// Writes bytes to path, dated a day back, as a player's demos were
/// written a while before a run sorts them. Returns 0, or -1.
int write_demo_file(const std::string& path, const std::string& bytes);

/// Writes bytes to path as write_demo_file does, dated now, as a demo that
/// is still being written. Returns 0, or -1.
int write_fresh_demo_file(const std::string& path, const std::string& bytes);

/// Sets the last write time of the file at path a day back. Returns 0, or -1.
int date_back(const std::string& path);
