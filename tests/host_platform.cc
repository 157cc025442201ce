#include "tests/host_platform.h"

// The table is constant-initialized, so it holds the host's operations
// before any test's copy of it is made.
const platform_operations platform_host = platform;

void platform_use_host()
{
    platform = platform_host;
}
