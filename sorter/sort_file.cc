#include "sorter/sort_file.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "demo/demo_reader.h"
#include "platform/platform.h"
#include "sorter/demo_paths.h"
#include "sorter/read_ahead.h"
#include "sorter/saved_links.h"

#define FRAMES_PER_SECOND 35
#define FRAMES_PER_MINUTE (60 * FRAMES_PER_SECOND)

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
    report_name(stderr, what, name, "");
    if (save_name)
        report_name(stderr, " to save\\", save_name, "");
    fprintf(stderr, ": %s\n", reason);
    return -1;
}

static int delete_candidate(const char* name, const char* candidate)
{
    if (run_settings.verbose)
        report_name(stdout, "deleting ", name, "\n");
    int result = platform.delete_file(candidate);
    int error = errno;
    if (result != 0)
        return report_failure("Could not delete ", name, nullptr, strerror(error));
    return 0;
}

// Moves the candidate into the save directory in the saved demo's place.
static int save_candidate(const char* name, const char* candidate, const char* save_name,
                          const char* saved)
{
    if (run_settings.rename_messages) {
        report_name(stdout, "renaming ", name, " to save\\");
        report_name(stdout, "", save_name, "\n");
    }
    // A relative link would lead elsewhere from the save directory, and
    // the demo it stood for would seem lost.
    if (platform_check_link_move(candidate, saved) != 0)
        return report_failure("Could not move ", name, save_name,
                              "a relative link would break there");
    // One step that never leaves the save name without a demo.
    int result = platform_replace_file(candidate, saved);
    int error = errno;
    read_ahead_wrote(saved);
    if (result != 0)
        return report_failure("Could not move ", name, save_name, strerror(error));
    return 0;
}

static int same_inode(const platform_file_id* a, const platform_file_id* b)
{
    return a->inode_known && b->inode_known && a->device == b->device && a->inode == b->inode;
}

enum demo_plan {
    PLAN_KEEP,
    PLAN_MOVE,
    PLAN_DELETE,
    // Would be deleted, but stays, and says why:
    PLAN_STAY_SAVED_ZERO,  // its saved demo measures 0, which no demo beats
    PLAN_STAY_LINKED,      // a saved demo leads to it
    PLAN_STAY_UNTOLD,      // too many saved demos are links to tell
};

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
    int is_signed = r->ff_count == 2;
    if (is_signed && !run_settings.no_copy && (saved_count == -1 || count < saved_count))
        return PLAN_MOVE;
    if (!(is_signed || r->ff_count == 1) || !run_settings.delete_unsaved)
        return PLAN_KEEP;
    // An empty or damaged saved file measures 0 and can never be beaten:
    // the signed demo may be the level's only real one.
    if (is_signed && !run_settings.no_copy && saved_count == 0)
        return PLAN_STAY_SAVED_ZERO;
    switch (saved_links_find(&r->id)) {
    case SAVED_LINKS_LEAD_HERE:
        return PLAN_STAY_LINKED;
    case SAVED_LINKS_TOO_MANY:
        return PLAN_STAY_UNTOLD;
    default:
        return PLAN_DELETE;
    }
}

// Carries out the plan for the candidate name, after its lines.
static int carry_out(int plan, const char* name, const char* candidate, const char* save_name,
                     const char* saved)
{
    switch (plan) {
    case PLAN_MOVE:
        return save_candidate(name, candidate, save_name, saved);
    case PLAN_DELETE:
        return delete_candidate(name, candidate);
    case PLAN_STAY_SAVED_ZERO:
        report_name(stderr, "file ", name, " stays: its saved demo save\\");
        report_name(stderr, "", save_name, " measures 0:00.00\n");
        return 0;
    case PLAN_STAY_LINKED:
        report_name(stderr, "file ", name, " stays: a saved demo links to it\n");
        return 0;
    case PLAN_STAY_UNTOLD:
        report_name(stderr, "file ", name, " stays: too many saved demos are links to tell\n");
        return 0;
    default:
        return 0;
    }
}

static void print_signed_lines(const char* name, const char* save_name, int count, int saved_count)
{
    if (!run_settings.time_info)
        return;
    report_name(stdout, "file ", name, " has signature: ");
    print_demo_time(count);
    if (run_settings.verbose) {
        if (saved_count <= 0) {
            report_name(stdout, "save\\", save_name, " does not exist yet\n");
        } else {
            report_name(stdout, "save file save\\", save_name, " has signature: ");
            print_demo_time(saved_count);
        }
    }
}

int sort_one_demo(const char* name)
{
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    if (make_demo_paths(name, candidate, save_name, saved) != 0) {
        report_name(stderr, "path of file ", name, " is too long, left alone\n");
        return 0;
    }

    demo_reading reading, saved_reading;
    read_ahead_read_demo(READ_AHEAD_CANDIDATE, candidate, &reading);
    read_ahead_read_demo(READ_AHEAD_SAVED, saved, &saved_reading);
    int plan = plan_for(&reading, &saved_reading);
    // A move or delete rests only on readings the scan takes itself, now.
    if (plan == PLAN_MOVE || plan == PLAN_DELETE) {
        read_ahead_read_own(READ_AHEAD_CANDIDATE, candidate, &reading);
        read_ahead_read_own(READ_AHEAD_SAVED, saved, &saved_reading);
        plan = plan_for(&reading, &saved_reading);
    }
    if (saved_reading.id.linked)
        saved_links_note(&saved_reading.id);
    int count = report_demo(candidate, &reading, 1);
    int saved_count = report_demo(saved, &saved_reading, 0);
    if (count < 0)
        return 0;
    if (saved_reading.result == DEMO_CANNOT_OPEN || saved_reading.result == DEMO_CANNOT_READ)
        return 0;

    int ff_count = reading.ff_count;
    if (ff_count == 0) {
        report_name(stderr, "file ", name, " has no terminator byte\n");
    } else if (ff_count == 1) {
        if (run_settings.time_info) {
            report_name(stdout, "file ", name, " has no signature: ");
            print_demo_time(count);
        }
        return carry_out(plan, name, candidate, save_name, saved);
    } else if (ff_count == 2) {
        print_signed_lines(name, save_name, count, saved_count);
        return carry_out(plan, name, candidate, save_name, saved);
    } else {
        report_name(stderr, "weird file found: ", candidate, "");
        fprintf(stderr, "; %d 0xff bytes\n", ff_count);
    }
    return 0;
}
