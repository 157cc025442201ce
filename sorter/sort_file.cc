/*
 * Handles one demo name by passing a single demo_outcome through planning, writing and reporting.
 * The plan reads the candidate and its saved demo; the write may read the saved demo again and
 * plan anew before it touches a file; the report turns the finished record into lines and counts.
 * Writing must follow planning, and reporting comes last, since it tells what was done and not
 * what was meant. The report changes the shared run_counts and the standard streams without a
 * lock, so reports must run one at a time.
 */
#include "sorter/sort_file.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "demo/demo_reader.h"
#include "platform/platform.h"
#include "sorter/demo_paths.h"
#include "sorter/dry_run.h"
#include "sorter/plan.h"
#include "sorter/read_ahead.h"
#include "sorter/recover.h"
#include "sorter/summary.h"
#include "sorter/write.h"

#define FRAMES_PER_SECOND 35
#define FRAMES_PER_MINUTE (60 * FRAMES_PER_SECOND)

// Splits a count of frames, zero or more, by whole division, so hundredths are cut off, not
// rounded. For 4000: 4000 / 2100 is 1 minute, the rest 1900 gives 54 seconds and 10 frames, and 10
// * 100 / 35 is 28, printed as 1:54.28.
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
    // A delete has no save name and passes null here, which drops the middle part of the line.
    if (save_name)
        report_name(stderr, " to save\\", save_name, "");
    fprintf(stderr, ": %s\n", reason);
    return -1;
}

// Prints the line of the plan of o for the candidate name, after its
// other lines. Returns 0, or -1 when its write failed.
static int report_plan(const demo_outcome* o, const char* name, const char* save_name)
{
    // The switch prints and picks a counter but raises no main count yet, because a demo that
    // could not go back, tested further down, can still turn a good write into a failure.
    int failed = 0;
    long* counted = nullptr;  // what the name counts as, once it went well
    switch (o->plan) {
    case PLAN_MOVE:
        if (run_settings.rename_messages) {
            report_name(stdout, "renaming ", name, " to save\\");
            report_name(stdout, "", save_name, "\n");
        }
        // Tested before error, since this refusal has its own wording and needs no errno.
        if (o->link_would_break)
            failed = report_failure("Could not move ", name, save_name,
                                    "a relative link would break there");
        else if (o->error != 0)
            failed = report_failure("Could not move ", name, save_name, strerror(o->error));
        counted = &run_counts.moved;
        // A measured saved demo means the move went over one. This count comes on top of moved,
        // not instead of it.
        if (!failed && o->saved_reading.result == DEMO_MEASURED)
            run_counts.replaced++;
        break;
    case PLAN_DELETE:
        if (run_settings.verbose)
            report_name(stdout, "deleting ", name, "\n");
        if (o->error != 0)
            failed = report_failure("Could not delete ", name, nullptr, strerror(o->error));
        counted = &run_counts.deleted;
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
    case PLAN_STAY_DEMO_LINKED:
        report_name(stderr, "file ", name, " stays: a demo links to it\n");
        break;
    case PLAN_STAY_SAVED_CHANGING:
        report_name(stderr, "file ", name, " stays: its saved demo save\\");
        report_name(stderr, "", save_name, " changed each time it was to be replaced\n");
        break;
    case PLAN_STAY_A_LINK:
        report_name(stderr, "file ", name, " stays: it is a link, which Windows would follow\n");
        break;
    case PLAN_STAY_SAVED_A_LINK:
        report_name(stderr, "file ", name, " stays: its saved demo save\\");
        report_name(stderr, "", save_name, " is a link, which Windows would follow\n");
        break;
    default:
        // These plans have no line, and counted stays null, so by themselves they raise no count
        // here.
        break;
    }
    // Rests on the order of the plan values: each one from PLAN_STAY_SAVED_ZERO up counts as said.
    // A plan added in that range needs a case above that prints its line.
    if (o->plan >= PLAN_STAY_SAVED_ZERO)
        counted = &run_counts.said;
    // A positive value is the number of the kept name and is just told; a negative one makes the
    // whole name a failure, even where the move or delete itself went well.
    if (o->saved_put_back > 0) {
        recover_say_kept(1, save_name, o->saved_put_back);
    } else if (o->saved_put_back < 0) {
        recover_say_not_put_back(1, save_name, o->saved_put_back_error);
        failed = -1;
    }
    if (o->put_back > 0) {
        recover_say_kept(0, name, o->put_back);
    } else if (o->put_back < 0) {
        recover_say_not_put_back(0, name, o->put_back_error);
        failed = -1;
    }
    // Failure wins over a candidate put back under a kept name, which wins over the plan's own
    // counter. A candidate with put_back 2 and no failure thus counts as said, whatever its plan
    // was.
    if (failed)
        run_counts.failed++;
    else if (o->put_back > 0)
        run_counts.said++;
    else if (counted)
        (*counted)++;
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

int sort_report(const demo_outcome* o)
{
    const char* name = o->name;
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    // The paths are built again because the outcome carries just the bare name. Where they can't
    // be built, the buffers may hold nothing usable, so the message names the demo by name alone.
    if (o->left_alone == 1 || make_demo_paths(name, candidate, save_name, saved) != 0) {
        report_name(stderr, "path of file ", name, " is too long, left alone\n");
        run_counts.said++;
        return 0;
    }
    if (o->left_alone == 2) {
        report_name(stderr, "Could not open file ", candidate, "\n");
        run_counts.said++;
        return 0;
    }
    int count = report_demo(candidate, &o->reading, 1);
    int saved_count = report_demo(saved, &o->saved_reading, 0);
    // Comes before the tests of the readings, as a reading cut short for want of resources says
    // nothing about the demo itself.
    if (demo_lacked_resources(&o->reading) || demo_lacked_resources(&o->saved_reading)) {
        // Left alone, and a failure of the run: no file is to blame.
        run_counts.failed++;
        return -1;
    }
    // A missing saved demo is not among these cases: it goes on to the branches below, where the
    // candidate may still be moved.
    if (count < 0 || o->saved_reading.result == DEMO_CANNOT_OPEN ||
        o->saved_reading.result == DEMO_CANNOT_READ) {
        // Nothing else to say of it: it was left alone.
        run_counts.said++;
    } else if (o->reading.ff_count == 0) {
        run_counts.said++;
        report_name(stderr, "file ", name, " has no terminator byte\n");
    } else if (o->reading.ff_count == 1) {
        if (run_settings.time_info) {
            report_name(stdout, "file ", name, " has no signature: ");
            print_demo_time(count);
        }
        // One 0xff byte is a demo without a signature, two a signed one; both go by the plan, and
        // the result tells the caller whether its write failed.
        return report_plan(o, name, save_name);
    } else if (o->reading.ff_count == 2) {
        print_signed_lines(name, save_name, count, saved_count);
        return report_plan(o, name, save_name);
    } else {
        report_name(stderr, "weird file found: ", candidate, "");
        fprintf(stderr, "; %d 0xff bytes\n", o->reading.ff_count);
        run_counts.said++;
    }
    // A file kept aside is said whatever its reading.
    return o->put_back != 0 || o->saved_put_back != 0 ? report_plan(o, name, save_name) : 0;
}

int sort_plan(const char* name, int exact, demo_outcome* o)
{
    // Clearing everything first lets the early returns leave a record that sort_report can read,
    // with no error and nothing put back. The name is kept as a pointer, so it must outlive the
    // outcome.
    memset(o, 0, sizeof *o);
    o->name = name;
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    // A name the host could only approximate may be another file's.
    o->left_alone = make_demo_paths(name, candidate, save_name, saved) != 0 ? 1 : exact ? 0 : 2;
    if (o->left_alone)
        return 0;
    read_ahead_read_demo(READ_AHEAD_CANDIDATE, candidate, &o->reading);
    o->saved_pending = read_ahead_read_saved(saved, &o->saved_reading);
    // No plan exists yet, so this answers that a write may follow; sort_write then reads the saved
    // demo and makes the plan.
    if (o->saved_pending)
        return 1;
    o->saved_borrowed = read_ahead_borrowed(READ_AHEAD_SAVED);
    // Must come after the reading and before plan_for, so that the plan is made on the reading as
    // the dry run leaves it. sort_write keeps the same order.
    if (run_settings.dry_run)
        dry_run_saved(saved, &o->saved_reading);
    o->plan = plan_for(&o->reading, &o->saved_reading, platform.clock_ns());
    return plan_writes(o->plan);
}

// Safe to call for a name that was left alone, which it skips. The buffer belongs to the caller,
// and calls running at once each need their own.
void sort_write(demo_outcome* o, int saved_changed, unsigned char* buffer)
{
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    if (o->left_alone || make_demo_paths(o->name, candidate, save_name, saved) != 0)
        return;
    // A move or delete rests only on readings taken for it, now: of the
    // saved demo here, of the candidate once it is taken.
    if (o->saved_borrowed || saved_changed || o->saved_pending) {
        read_demo_in(saved, &o->saved_reading, buffer);
        if (run_settings.dry_run)
            dry_run_saved(saved, &o->saved_reading);
        o->saved_borrowed = o->saved_pending = 0;
        // The new reading can change the answer, from a move to a stay for example, so the test
        // below goes by this plan and not the one from sort_plan.
        o->plan = plan_for(&o->reading, &o->saved_reading, platform.clock_ns());
    }
    if (plan_writes(o->plan))
        write_name(candidate, saved, o, buffer);
}

int sort_one_demo(const char* name, int exact)
{
    const demo_outcome* done = read_ahead_done();
    // A finished outcome has had its write already, so only its lines and counts remain.
    if (done)
        return sort_report(done);
    demo_outcome o;
    if (sort_plan(name, exact, &o)) {
        // Static, so the block takes no stack space, but shared by all calls: this function must
        // not run on two threads at once.
        static unsigned char buffer[DEMO_BLOCK_SIZE];
        // Passes 0 because sort_plan has just read the saved demo, after the writes of earlier
        // calls; a helper's reading is taken again anyway.
        sort_write(&o, 0, buffer);
        char candidate[PLATFORM_PATH_SIZE], save_name[PLATFORM_PATH_SIZE];
        char saved[PLATFORM_PATH_SIZE];
        // Tells the read-ahead that the saved path may hold another demo now, even when the move
        // was merely tried.
        if (o.moved && make_demo_paths(name, candidate, save_name, saved) == 0)
            read_ahead_wrote(saved);
    }
    return sort_report(&o);
}
