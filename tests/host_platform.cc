#include "tests/host_platform.h"

// The host's table is constant-initialized, so it holds the host's
// operations before this copy of it is made.
platform_operations test_platform = platform_host;

void platform_use_host()
{
    test_platform = platform_host;
}
