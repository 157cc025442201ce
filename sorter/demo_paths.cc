/*
 * Derives a demo's own path, its save name and its saved path from the bare name, stopping at the
 * first that does not fit. The save name comes before the saved path, which is joined from it.
 */
#include "sorter/demo_paths.h"

#include <cstring>

#include "platform/platform.h"

int make_save_name(char* out, size_t size, const char* name)
{
    size_t len = strlen(name);
    if (len >= size)
        return -1;
    memcpy(out, name, len + 1);
    // In "x$3.cv", of length 6, the $ is at 1 and the digit at 2; the result is one character
    // shorter.
    if (len >= 5 && name[len - 5] == '$' && name[len - 4] >= '0' && name[len - 4] <= '9') {
        out[len - 5] = '.';
        out[len - 4] = 'C';
        out[len - 3] = 'V';
        out[len - 2] = '\0';
    }
    return 0;
}

int make_demo_paths(const platform_operations* host, const char* name, const char* demo_dir,
                    const char* save_dir, char* candidate, char* save_name, char* saved)
{
    if (platform_join_path(host, candidate, PLATFORM_PATH_SIZE, demo_dir, name) != 0 ||
        make_save_name(save_name, PLATFORM_PATH_SIZE, name) != 0 ||
        platform_join_path(host, saved, PLATFORM_PATH_SIZE, save_dir, save_name) != 0)
        return -1;
    return 0;
}
