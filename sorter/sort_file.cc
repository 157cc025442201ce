#include "sorter/sort_file.h"

#include <cstdio>
#include <cstring>

#include "common/run_settings.h"
#include "demo/demo_reader.h"
#include "platform/platform.h"

#define FRAMES_PER_SECOND 35
#define FRAMES_PER_MINUTE (60 * FRAMES_PER_SECOND)

int make_save_name(char* out, size_t size, const char* name)
{
    size_t len = strlen(name);
    if (len >= size)
        return -1;
    memcpy(out, name, len + 1);
    if (len >= 5 && name[len - 5] == '$' && name[len - 4] >= '0' && name[len - 4] <= '9') {
        out[len - 5] = '.';
        out[len - 4] = 'C';
        out[len - 3] = 'V';
        out[len - 2] = '\0';
    }
    return 0;
}

void print_demo_time(int count)
{
    int rest = count % FRAMES_PER_MINUTE;
    printf("time = %d", count / FRAMES_PER_MINUTE);
    printf(":%02d", rest / FRAMES_PER_SECOND);
    printf(".%02d\n", rest % FRAMES_PER_SECOND * 100 / FRAMES_PER_SECOND);
}

static void delete_candidate(const char* name, const char* candidate)
{
    if (run_settings.verbose)
        platform_put_name(stdout, "deleting ", name, "\n");
    platform_delete_file(candidate);
}

static void sort_signed_demo(const char* name, const char* candidate, const char* save_name,
                             const char* saved, int count, int saved_count)
{
    if (run_settings.time_info) {
        platform_put_name(stdout, "file ", name, " has signature: ");
        print_demo_time(count);
        if (run_settings.verbose) {
            if (saved_count <= 0) {
                platform_put_name(stdout, "save\\", save_name, " does not exist yet\n");
            } else {
                platform_put_name(stdout, "save file save\\", save_name, " has signature: ");
                print_demo_time(saved_count);
            }
        }
    }
    if (!run_settings.no_copy && (saved_count == -1 || count < saved_count)) {
        if (run_settings.rename_messages) {
            platform_put_name(stdout, "renaming ", name, " to save\\");
            platform_put_name(stdout, "", save_name, "\n");
        }
        // One step that never leaves the save name without a demo.
        platform_replace_file(candidate, saved);
    } else if (run_settings.delete_unsaved) {
        delete_candidate(name, candidate);
    }
}

void sort_one_demo(const char* name)
{
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    if (platform_join_path(candidate, sizeof candidate, run_settings.demo_dir, name) != 0 ||
        make_save_name(save_name, sizeof save_name, name) != 0 ||
        platform_join_path(saved, sizeof saved, run_settings.save_dir, save_name) != 0) {
        platform_put_name(stderr, "path of file ", name, " is too long, left alone\n");
        return;
    }

    int ff_count = 0;
    int count = measure_demo(candidate, &ff_count, 1);
    int saved_ff_count = 0;
    int saved_count = measure_demo(saved, &saved_ff_count, 0);
    if (count < 0)
        return;

    if (ff_count == 0) {
        platform_put_name(stderr, "file ", name, " has no terminator byte\n");
    } else if (ff_count == 1) {
        if (run_settings.time_info) {
            platform_put_name(stdout, "file ", name, " has no signature: ");
            print_demo_time(count);
        }
        if (run_settings.delete_unsaved)
            delete_candidate(name, candidate);
    } else if (ff_count == 2) {
        sort_signed_demo(name, candidate, save_name, saved, count, saved_count);
    } else {
        platform_put_name(stderr, "weird file found: ", candidate, "");
        fprintf(stderr, "; %d 0xff bytes\n", ff_count);
    }
}
