// A table of operations over another that writes down every call that
// would change the file system, with its paths, then makes it: for the
// tests of a unit on its own (the write of one name, the dry run's layer),
// which assert on what was made, renamed and removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

struct recording_platform {
    platform_operations ops;  // first: the table a unit is handed
    const platform_operations* below;
    std::string top;                  // written as "DIR" in the log
    std::vector<std::string> writes;  // "rename DIR/a DIR/b", in the order asked for
    // Runs before each write with its line; a result other than 0 is the
    // errno the write fails with, without being made.
    std::function<int(const std::string& write)> before;
    long long clock_shift_ns;  // added to below's clock
};

/// Makes r a recording table over below, for the files under top.
void recording_init(recording_platform* r, const platform_operations* below,
                    const std::string& top);
