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
#include "sorter/reading_proof.h"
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

enum demo_plan {
    PLAN_KEEP,
    PLAN_MOVE,
    PLAN_DELETE,
    // Would be moved or deleted, but stays, and says why:
    PLAN_STAY_SAVED_ZERO,      // its saved demo measures 0, which no demo beats
    PLAN_STAY_SAVED_UNSIGNED,  // its saved demo may be damaged: the only whole one may be this
    PLAN_STAY_LINKED,          // a saved demo leads to it
    PLAN_STAY_UNTOLD,          // too many saved demos are links to tell
    PLAN_STAY_RECENT,          // it may still be being written
};

// What the handling of one name found and did: all that its lines need.
struct demo_outcome {
    demo_reading reading;        // the candidate's; once taken, the taken file's
    demo_reading saved_reading;  // the saved demo's
    int plan;                    // a demo_plan, as it was carried out
    int error;                   // why the write failed (an errno), or 0
    int link_would_break;        // the move was refused: a relative link would break
    int put_back;                // 0 back or never taken, 1 kept under kept, -1 left taken
    char kept[PLATFORM_PATH_SIZE];
};

static int same_inode(const platform_file_id* a, const platform_file_id* b)
{
    return a->inode_known && b->inode_known && a->device == b->device && a->inode == b->inode;
}

// Whether the candidate's contents changed so short a time before now
// (or after it, by a clock set back) that it may still be being written.
static int changed_recently(const demo_reading* r, long long now)
{
    return r->id.modified_ns > now - READING_RACY_NS;
}

// What the readings of a candidate and its saved demo have the scan do,
// read at the time now.
static int plan_for(const demo_reading* r, const demo_reading* s, long long now)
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
    int plan = PLAN_MOVE;
    if (!(is_signed && !run_settings.no_copy && (saved_count == -1 || count < saved_count))) {
        if (!(is_signed || r->ff_count == 1) || !run_settings.delete_unsaved)
            return PLAN_KEEP;
        // An empty or damaged saved file can be beaten by no demo, or by
        // none it should be: the signed demo may be the level's only real one.
        if (is_signed && !run_settings.no_copy && saved_count == 0)
            return PLAN_STAY_SAVED_ZERO;
        if (is_signed && !run_settings.no_copy && s->ff_count != 2)
            return PLAN_STAY_SAVED_UNSIGNED;
        plan = PLAN_DELETE;
    }
    switch (saved_links_find(&r->id)) {
    case SAVED_LINKS_LEAD_HERE:
        return PLAN_STAY_LINKED;
    case SAVED_LINKS_TOO_MANY:
        return PLAN_STAY_UNTOLD;
    default:
        break;
    }
    return changed_recently(r, now) ? PLAN_STAY_RECENT : plan;
}

static int writes(int plan)
{
    return plan == PLAN_MOVE || plan == PLAN_DELETE;
}

// Carries out the plan of o on the candidate, taken away first, so that
// the write acts on the very file whose reading decided it: what was
// taken is read and planned on again; what is not to be written after all
// goes back under its name.
static void write_name(const char* candidate, const char* saved, demo_outcome* o)
{
    char taken[PLATFORM_PATH_SIZE];
    if (platform_take_file(candidate, taken, sizeof taken) != 0) {
        o->error = errno;
        return;
    }
    long long now = platform.clock_ns();
    read_demo(taken, &o->reading);
    o->plan = plan_for(&o->reading, &o->saved_reading, now);
    int result = 0;
    if (o->plan == PLAN_MOVE) {
        // A relative link would lead elsewhere from the save directory,
        // and the demo it stood for would seem lost.
        if (platform_check_link_move(taken, saved) != 0) {
            o->link_would_break = 1;
            result = -1;
        } else {
            // One step that never leaves the save name without a demo.
            result = platform_replace_file(taken, saved);
            o->error = result != 0 ? errno : 0;
            read_ahead_wrote(saved);
        }
    } else if (o->plan == PLAN_DELETE) {
        result = platform.delete_file(taken);
        o->error = result != 0 ? errno : 0;
    }
    if (writes(o->plan) && result == 0)
        return;
    o->put_back = platform_put_back(taken, candidate, o->kept, sizeof o->kept);
    // A move that failed after its copy had taken its place leaves the
    // taken file only where its copy succeeded: nothing to put back then.
    if (o->put_back < 0 && errno == ENOENT)
        o->put_back = 0;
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

// The last part of path.
static const char* bare_name(const char* path)
{
    const char* last = strrchr(path, PLATFORM_SEPARATOR);
    return last ? last + 1 : path;
}

// Prints the line of the plan of o for the candidate name, after its
// other lines. Returns 0, or -1 when its write failed.
static int report_plan(const demo_outcome* o, const char* name, const char* save_name)
{
    int failed = 0;
    switch (o->plan) {
    case PLAN_MOVE:
        if (run_settings.rename_messages) {
            report_name(stdout, "renaming ", name, " to save\\");
            report_name(stdout, "", save_name, "\n");
        }
        if (o->link_would_break)
            failed = report_failure("Could not move ", name, save_name,
                                    "a relative link would break there");
        else if (o->error != 0)
            failed = report_failure("Could not move ", name, save_name, strerror(o->error));
        break;
    case PLAN_DELETE:
        if (run_settings.verbose)
            report_name(stdout, "deleting ", name, "\n");
        if (o->error != 0)
            failed = report_failure("Could not delete ", name, nullptr, strerror(o->error));
        break;
    case PLAN_STAY_SAVED_ZERO:
        report_name(stderr, "file ", name, " stays: its saved demo save\\");
        report_name(stderr, "", save_name, " measures 0:00.00\n");
        break;
    case PLAN_STAY_SAVED_UNSIGNED:
        report_name(stderr, "file ", name, " stays: its saved demo save\\");
        report_name(stderr, "", save_name, " is not signed\n");
        break;
    case PLAN_STAY_LINKED:
        report_name(stderr, "file ", name, " stays: a saved demo links to it\n");
        break;
    case PLAN_STAY_UNTOLD:
        report_name(stderr, "file ", name, " stays: too many saved demos are links to tell\n");
        break;
    case PLAN_STAY_RECENT:
        report_name(stderr, "file ", name, " stays: it changed less than 2 seconds ago\n");
        break;
    default:
        break;
    }
    if (o->put_back > 0) {
        report_name(stderr, "file ", name, " was replaced while it was sorted: the file it held");
        report_name(stderr, " is kept as ", bare_name(o->kept), "\n");
    } else if (o->put_back < 0) {
        report_name(stderr, "file ", name, " could not be put back: it is kept as ");
        report_name(stderr, name, PLATFORM_TAKEN_SUFFIX, "\n");
        failed = -1;
    }
    return failed;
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

// Prints every line of the name whose handling found and did o.
static int report_outcome(const demo_outcome* o, const char* name, const char* candidate,
                          const char* save_name, const char* saved)
{
    int count = report_demo(candidate, &o->reading, 1);
    int saved_count = report_demo(saved, &o->saved_reading, 0);
    int failed = 0;
    if (count < 0 || o->saved_reading.result == DEMO_CANNOT_OPEN ||
        o->saved_reading.result == DEMO_CANNOT_READ) {
        // Nothing else to say of it: it was left alone.
    } else if (o->reading.ff_count == 0) {
        report_name(stderr, "file ", name, " has no terminator byte\n");
    } else if (o->reading.ff_count == 1) {
        if (run_settings.time_info) {
            report_name(stdout, "file ", name, " has no signature: ");
            print_demo_time(count);
        }
        return report_plan(o, name, save_name);
    } else if (o->reading.ff_count == 2) {
        print_signed_lines(name, save_name, count, saved_count);
        return report_plan(o, name, save_name);
    } else {
        report_name(stderr, "weird file found: ", candidate, "");
        fprintf(stderr, "; %d 0xff bytes\n", o->reading.ff_count);
    }
    // A file kept aside is said whatever its reading.
    if (o->put_back != 0)
        failed = report_plan(o, name, save_name);
    return failed;
}

int sort_one_demo(const char* name, int exact)
{
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    if (make_demo_paths(name, candidate, save_name, saved) != 0) {
        report_name(stderr, "path of file ", name, " is too long, left alone\n");
        return 0;
    }
    // A name the host could only approximate may be another file's.
    if (!exact) {
        report_name(stderr, "Could not open file ", candidate, "\n");
        return 0;
    }

    demo_outcome o;
    memset(&o, 0, sizeof o);
    read_ahead_read_demo(READ_AHEAD_CANDIDATE, candidate, &o.reading);
    read_ahead_read_demo(READ_AHEAD_SAVED, saved, &o.saved_reading);
    o.plan = plan_for(&o.reading, &o.saved_reading, platform.clock_ns());
    // A move or delete rests only on readings the scan takes itself, now:
    // of the saved demo here, of the candidate once it is taken.
    if (writes(o.plan)) {
        read_ahead_read_own(READ_AHEAD_SAVED, saved, &o.saved_reading);
        o.plan = plan_for(&o.reading, &o.saved_reading, platform.clock_ns());
        if (writes(o.plan))
            write_name(candidate, saved, &o);
    }
    return report_outcome(&o, name, candidate, save_name, saved);
}
