// The tool's lines on its two streams: names and paths written so that no
// name can drive a terminal, and in the order they were written.
#pragma once

#include <cstdio>

#include "platform/platform.h"

/// Where the tool's lines go: the host that writes them, and the reason
/// (an errno) of the first failure to write standard output that flushing
/// it before a line on standard error met, or 0.
struct report_out {
    const platform_operations* host;
    int first_loss;
};

/// Writes before, then text (a name or a path), then after, to stream. On a
/// terminal each control byte (0x01 to 0x1F, 0x7F) of text shows as '?', so
/// that no name can drive the terminal; anywhere else every byte goes out
/// as it is, in the host's form of text (write_text). Before a line on
/// standard error, standard output is flushed.
void report_name(report_out* out, FILE* stream, const char* before, const char* text,
                 const char* after);

/// The reason error (an errno) in the tool's words: strerror's, but for
/// ELOOP, which some hosts' runtimes do not name: "it is a link".
const char* report_reason(int error);
