// The mark of a hot loop to be built for the host's wider vector units as
// well, the best picked when the program starts (where the toolchain can).
#pragma once

// Not under ThreadSanitizer: the clones' resolver runs before its runtime.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_NO_CLONES
#endif
#endif
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) &&      \
    !defined(PLATFORM_NO_CLONES)
#define PLATFORM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PLATFORM_VECTOR_CLONES
#endif
