#include "sorter/sort_file.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/run_settings.h"
#include "demo/demo_reader.h"
#include "platform/platform.h"
#include "sorter/read_ahead.h"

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

int make_demo_paths(const char* name, char* candidate, char* save_name, char* saved)
{
    if (platform_join_path(candidate, PLATFORM_PATH_SIZE, run_settings.demo_dir, name) != 0 ||
        make_save_name(save_name, PLATFORM_PATH_SIZE, name) != 0 ||
        platform_join_path(saved, PLATFORM_PATH_SIZE, run_settings.save_dir, save_name) != 0)
        return -1;
    return 0;
}

void print_demo_time(int count)
{
    int rest = count % FRAMES_PER_MINUTE;
    printf("time = %d", count / FRAMES_PER_MINUTE);
    printf(":%02d", rest / FRAMES_PER_SECOND);
    printf(".%02d\n", rest % FRAMES_PER_SECOND * 100 / FRAMES_PER_SECOND);
}

// Says that a write failed, with the host's reason. Returns -1.
static int report_failure(const char* what, const char* name, const char* save_name,
                          const char* reason)
{
    platform_put_name(stderr, what, name, "");
    if (save_name)
        platform_put_name(stderr, " to save\\", save_name, "");
    fprintf(stderr, ": %s\n", reason);
    return -1;
}

static int delete_candidate(const char* name, const char* candidate)
{
    if (run_settings.verbose)
        platform_put_name(stdout, "deleting ", name, "\n");
    read_ahead_begin_write(candidate, nullptr);
    int result = platform_delete_file(candidate);
    int error = errno;
    read_ahead_end_write();
    if (result != 0)
        return report_failure("Could not delete ", name, nullptr, strerror(error));
    return 0;
}

// Moves the candidate into the save directory in the saved demo's place.
static int save_candidate(const char* name, const char* candidate, const char* save_name,
                          const char* saved)
{
    if (run_settings.rename_messages) {
        platform_put_name(stdout, "renaming ", name, " to save\\");
        platform_put_name(stdout, "", save_name, "\n");
    }
    // A relative link would lead elsewhere from the save directory, and
    // the demo it stood for would seem lost.
    if (platform_check_link_move(candidate, saved) != 0)
        return report_failure("Could not move ", name, save_name,
                              "a relative link would break there");
    // One step that never leaves the save name without a demo.
    read_ahead_begin_write(candidate, saved);
    int result = platform_replace_file(candidate, saved);
    int error = errno;
    read_ahead_end_write();
    if (result != 0)
        return report_failure("Could not move ", name, save_name, strerror(error));
    return 0;
}

static int same_inode(const platform_file_id* a, const platform_file_id* b)
{
    return a->device == b->device && a->inode == b->inode;
}

enum demo_plan { PLAN_KEEP, PLAN_MOVE, PLAN_DELETE };

// What the readings of a candidate and its saved demo have the scan do.
static int plan_for(const demo_reading* r, const demo_reading* s)
{
    int count = r->result == DEMO_MEASURED ? r->count : -1;
    int saved_count = s->result == DEMO_MEASURED ? s->count : -1;
    // A saved demo that is there but cannot be read may be the best one:
    // nothing is done that could take its place.
    if (count < 0 || s->result == DEMO_CANNOT_OPEN || s->result == DEMO_CANNOT_READ)
        return PLAN_KEEP;
    // Nor is a demo compared with itself (a save directory that is the
    // demo directory, a hard link): deleting it would lose the only copy.
    if (s->result == DEMO_MEASURED && same_inode(&r->id, &s->id))
        return PLAN_KEEP;
    if (r->ff_count == 2 && !run_settings.no_copy && (saved_count == -1 || count < saved_count))
        return PLAN_MOVE;
    if ((r->ff_count == 1 || r->ff_count == 2) && run_settings.delete_unsaved)
        return PLAN_DELETE;
    return PLAN_KEEP;
}

static int sort_signed_demo(const char* name, const char* candidate, const char* save_name,
                            const char* saved, int count, int saved_count, int plan)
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
    if (plan == PLAN_MOVE)
        return save_candidate(name, candidate, save_name, saved);
    if (plan == PLAN_DELETE)
        return delete_candidate(name, candidate);
    return 0;
}

int sort_one_demo(const char* name)
{
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    if (make_demo_paths(name, candidate, save_name, saved) != 0) {
        platform_put_name(stderr, "path of file ", name, " is too long, left alone\n");
        return 0;
    }

    demo_reading reading, saved_reading;
    int doubt = read_ahead_read_demo(READ_AHEAD_CANDIDATE, candidate, &reading);
    int saved_doubt = read_ahead_read_demo(READ_AHEAD_SAVED, saved, &saved_reading);
    int plan = plan_for(&reading, &saved_reading);
    // On a share a stat may come from the client's cache and miss a change
    // made since the helpers read the file: a move or delete is decided
    // only on the scan's own readings, taken now, as without the helpers.
    if (plan != PLAN_KEEP && (doubt || saved_doubt)) {
        if (doubt)
            read_ahead_read_demo_itself(READ_AHEAD_CANDIDATE, candidate, &reading);
        if (saved_doubt)
            read_ahead_read_demo_itself(READ_AHEAD_SAVED, saved, &saved_reading);
        plan = plan_for(&reading, &saved_reading);
    }
    int count = report_demo(candidate, &reading, 1);
    int saved_count = report_demo(saved, &saved_reading, 0);
    if (count < 0)
        return 0;
    if (saved_reading.result == DEMO_CANNOT_OPEN || saved_reading.result == DEMO_CANNOT_READ)
        return 0;

    int ff_count = reading.ff_count;
    if (ff_count == 0) {
        platform_put_name(stderr, "file ", name, " has no terminator byte\n");
    } else if (ff_count == 1) {
        if (run_settings.time_info) {
            platform_put_name(stdout, "file ", name, " has no signature: ");
            print_demo_time(count);
        }
        if (plan == PLAN_DELETE)
            return delete_candidate(name, candidate);
    } else if (ff_count == 2) {
        return sort_signed_demo(name, candidate, save_name, saved, count, saved_count, plan);
    } else {
        platform_put_name(stderr, "weird file found: ", candidate, "");
        fprintf(stderr, "; %d 0xff bytes\n", ff_count);
    }
    return 0;
}
