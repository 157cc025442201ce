// The paths of one demo found by the scan: its own, its save name, and the
// path of the demo saved under that name.
#pragma once

#include <cstddef>

#include "platform/platform.h"

/// Writes the save name of name to out: "x$3.cv" becomes "x.CV", every
/// other name stays. Returns 0, or -1 when it does not fit in size.
int make_save_name(char* out, size_t size, const char* name);

/// The paths of the demo name (a bare name in demo_dir, whose saved demos
/// are in save_dir): its own path, its save name and the path of its saved
/// demo, into buffers of PLATFORM_PATH_SIZE. Returns 0, or -1 when one of
/// them does not fit.
int make_demo_paths(const platform_operations* host, const char* name, const char* demo_dir,
                    const char* save_dir, char* candidate, char* save_name, char* saved);
