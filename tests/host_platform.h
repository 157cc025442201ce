// The host's own platform operations, kept by the tests that put stand-ins
// in their place.
#pragma once

#include "platform/platform.h"

/// The host's own operations, as a run starts with them.
extern const platform_operations platform_host;

/// Puts the host's own operations back in use.
void platform_use_host();
