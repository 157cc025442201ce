// The operations that the tests' scans run on: the host's own, but where a
// test puts its stand-ins in their place.
#pragma once

#include "platform/platform.h"

/// The table a test's scan is handed (scan_in_process.h), a copy of the
/// host's that a test may change.
extern platform_operations test_platform;

/// Puts the host's own operations back in test_platform.
void platform_use_host();
