#include "sorter/report.h"

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "demo/demo_reader.h"
#include "sorter/plan.h"

#define FRAMES_PER_SECOND 35
#define FRAMES_PER_MINUTE (60 * FRAMES_PER_SECOND)

void print_demo_time(int count)
{
    int rest = count % FRAMES_PER_MINUTE;
    printf("time = %d", count / FRAMES_PER_MINUTE);
    printf(":%02d", rest / FRAMES_PER_SECOND);
    printf(".%02d\n", rest % FRAMES_PER_SECOND * 100 / FRAMES_PER_SECOND);
}

void report_not_put_back(int saved, const char* name, int error)
{
    const char* in = saved ? "save\\" : "";
    report_name(stderr, "file ", in, "");
    report_name(stderr, "", name, " could not be put back: it is kept as ");
    report_name(stderr, in, PLATFORM_PRIVATE_NAME "\\", "");
    report_name(stderr, "", name, "");
    fprintf(stderr, " (%s)\n", strerror(error));
}

void report_kept(int saved, const char* name, int n)
{
    const char* in = saved ? "save\\" : "";
    report_name(stderr, "file ", in, "");
    report_name(stderr, "", name, " was replaced while it was sorted: the file it held");
    report_name(stderr, " is kept as ", in, "");
    report_name(stderr, "", name, PLATFORM_KEPT_SUFFIX);
    if (n > 1)
        fprintf(stderr, "-%d", n);
    fputs("\n", stderr);
}

// Says that a write failed, with the host's reason. Returns -1.
static int report_failure(const char* what, const name_record* r, const char* save_name,
                          const char* reason)
{
    report_name(stderr, what, r->name, "");
    if (save_name)
        report_name(stderr, " to save\\", save_name, "");
    fprintf(stderr, ": %s\n", reason);
    return -1;
}

// The line of each plan that stays, after "file NAME stays: ", with the
// save name after its first part where it has a second.
static const struct {
    int plan;
    const char* first;
    const char* second;
} STAYS[] = {
    {PLAN_STAY_SAVED_ZERO, "its saved demo save\\", " measures 0:00.00"},
    {PLAN_STAY_SAVED_UNSIGNED, "its saved demo save\\", " is not signed"},
    {PLAN_STAY_LINKED, "a saved demo links to it", nullptr},
    {PLAN_STAY_UNTOLD, "too many saved demos are links to tell", nullptr},
    {PLAN_STAY_RECENT, "it changed less than 2 seconds ago", nullptr},
    {PLAN_STAY_DEMO_LINKED, "a demo links to it", nullptr},
    {PLAN_STAY_SAVED_CHANGING, "its saved demo save\\", " changed each time it was to be replaced"},
    {PLAN_STAY_A_LINK, "it is a link, which Windows would follow", nullptr},
    {PLAN_STAY_SAVED_A_LINK, "its saved demo save\\", " is a link, which Windows would follow"},
};

// Prints the line of the plan of r, after its other lines, and counts r.
// Returns 0, or -1 when its write failed.
static int report_plan(const name_record* r, run_counts* counts)
{
    int failed = 0;
    long* counted = nullptr;  // what the name counts as, once it went well
    if (r->plan == PLAN_MOVE) {
        if (run_settings.rename_messages) {
            report_name(stdout, "renaming ", r->name, " to save\\");
            report_name(stdout, "", r->save_name, "\n");
        }
        if (r->link_would_break)
            failed = report_failure("Could not move ", r, r->save_name,
                                    "a relative link would break there");
        else if (r->error != 0)
            failed = report_failure("Could not move ", r, r->save_name, strerror(r->error));
        counted = &counts->moved;
        if (!failed && r->saved_reading.result == DEMO_MEASURED)
            counts->replaced++;
    } else if (r->plan == PLAN_DELETE) {
        if (run_settings.verbose)
            report_name(stdout, "deleting ", r->name, "\n");
        if (r->error != 0)
            failed = report_failure("Could not delete ", r, nullptr, strerror(r->error));
        counted = &counts->deleted;
    }
    for (const auto& stay : STAYS) {
        if (stay.plan != r->plan)
            continue;
        report_name(stderr, "file ", r->name, " stays: ");
        if (stay.second)
            report_name(stderr, stay.first, r->save_name, stay.second);
        else
            fputs(stay.first, stderr);
        fputs("\n", stderr);
        counted = &counts->said;
    }
    if (r->saved_put_back != 0) {
        if (r->saved_put_back > 0)
            report_kept(1, r->save_name, r->saved_put_back);
        else
            report_not_put_back(1, r->save_name, r->saved_put_back_error);
        failed = r->saved_put_back < 0 ? -1 : failed;
    }
    if (r->put_back != 0) {
        if (r->put_back > 0)
            report_kept(0, r->name, r->put_back);
        else
            report_not_put_back(0, r->name, r->put_back_error);
        failed = r->put_back < 0 ? -1 : failed;
    }
    if (failed)
        counts->failed++;
    else if (r->put_back > 0)
        counts->said++;
    else if (counted)
        (*counted)++;
    return failed;
}

static void print_signed_lines(const name_record* r, int count, int saved_count)
{
    if (!run_settings.time_info)
        return;
    report_name(stdout, "file ", r->name, " has signature: ");
    print_demo_time(count);
    if (run_settings.verbose) {
        if (saved_count <= 0) {
            report_name(stdout, "save\\", r->save_name, " does not exist yet\n");
        } else {
            report_name(stdout, "save file save\\", r->save_name, " has signature: ");
            print_demo_time(saved_count);
        }
    }
}

int report_outcome(const name_record* r, run_counts* counts)
{
    if (r->left_alone == 1) {
        report_name(stderr, "path of file ", r->name, " is too long, left alone\n");
        counts->said++;
        return 0;
    }
    if (r->left_alone == 2) {
        report_name(stderr, "Could not open file ", r->candidate, "\n");
        counts->said++;
        return 0;
    }
    int count = report_demo(r->candidate, &r->reading, 1);
    int saved_count = report_demo(r->saved, &r->saved_reading, 0);
    if (demo_lacked_resources(&r->reading) || demo_lacked_resources(&r->saved_reading)) {
        // Left alone, and a failure of the run: no file is to blame.
        counts->failed++;
        return -1;
    }
    if (count < 0 || r->saved_reading.result == DEMO_CANNOT_OPEN ||
        r->saved_reading.result == DEMO_CANNOT_READ) {
        // Nothing else to say of it: it was left alone.
        counts->said++;
    } else if (r->reading.ff_count == 0) {
        counts->said++;
        report_name(stderr, "file ", r->name, " has no terminator byte\n");
    } else if (r->reading.ff_count == 1) {
        if (run_settings.time_info) {
            report_name(stdout, "file ", r->name, " has no signature: ");
            print_demo_time(count);
        }
        return report_plan(r, counts);
    } else if (r->reading.ff_count == 2) {
        print_signed_lines(r, count, saved_count);
        return report_plan(r, counts);
    } else {
        report_name(stderr, "weird file found: ", r->candidate, "");
        fprintf(stderr, "; %d 0xff bytes\n", r->reading.ff_count);
        counts->said++;
    }
    // A file kept aside is said whatever its reading.
    return r->put_back != 0 || r->saved_put_back != 0 ? report_plan(r, counts) : 0;
}

void report_summary(const run_counts* counts)
{
    // A dry run says what would have been.
    const char* would = run_settings.dry_run ? "would be " : "";
    printf("summary: %ld %smoved into save, %ld of them over a slower saved demo, now gone\n",
           counts->moved, would, counts->replaced);
    printf("summary: %ld %sdeleted\n", counts->deleted, would);
    printf("summary: %ld left where they are, each with a line on standard error\n", counts->said);
    if (counts->failed > 0)
        printf("summary: %ld could not be moved or deleted: see standard error\n", counts->failed);
}
