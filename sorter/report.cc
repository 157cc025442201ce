/*
 * Turns what was found and done for one name into its printed lines and into the summary's counts.
 * report_outcome has report_lines print the record, which passes on to report_plan where the
 * reading allows a plan or a file was put back. What the name counts as comes back as the return
 * value, and one counter goes up for it. Lines on what was found or planned go to standard output,
 * failures and reasons for staying to standard error. The counts in run also remember which unmade
 * directories were already named, so records of one run depend on those reported before.
 */
#include "sorter/report.h"

#include <cstdio>

#include "common/report.h"
#include "demo/demo_reader.h"
#include "sorter/plan.h"
#include "sorter/summary.h"

// Prints a corrected count as "time = M:SS.HH" and ends the line.
static void print_demo_time(int count)
{
    char time[32];
    summary_format_time(time, sizeof time, count);
    printf("time = %s\n", time);
}

// Writes the line's end: the name kept is name's kept name number n.
static void report_kept_name(report_out* out, const char* in, const char* name, int n)
{
    char kept[PLATFORM_PATH_SIZE];
    // A kept name that cannot be built is shown as the bare suffix, so the line still gets an
    // ending.
    if (platform_kept_name(kept, sizeof kept, name, n) != 0)
        snprintf(kept, sizeof kept, "%s", PLATFORM_KEPT_SUFFIX);
    report_name(out, stderr, in, kept, "\n");
}

// put_back has three cases: above 0 it is the number of the kept name, 0 means there is nothing to
// say, and below 0 the file stays in the private directory, with error as the reason. Only the
// last returns -1, so a caller can hand the result on as its own: 2 prints the kept name and
// returns 0.
int report_put_back(report_out* out, int saved, const char* name, int put_back, int error)
{
    const char* in = saved ? "save\\" : "";
    if (put_back > 0) {
        report_name(out, stderr, "file ", in, "");
        report_name(out, stderr, "", name, " was replaced while it was sorted: the file it held");
        report_name(out, stderr, " is kept as ", "", "");
        report_kept_name(out, in, name, put_back);
    } else if (put_back < 0) {
        report_name(out, stderr, "file ", in, "");
        report_name(out, stderr, "", name, " could not be put back: it is kept as ");
        report_name(out, stderr, in, PLATFORM_PRIVATE_NAME "\\", "");
        report_name(out, stderr, "", name, "");
        fprintf(stderr, " (%s)\n", report_reason(error));
    }
    return put_back < 0 ? -1 : 0;
}

void report_kept_slower(report_out* out, const char* name, int n)
{
    report_name(out, stderr, "file save\\", name,
                " was replaced while it was sorted by a slower one:");
    report_kept_name(out, " that one is kept as save\\", name, n);
}

// Says, once for the run, that the private directory that the write of r
// needed could not be made, for the reason error.
static void report_unmade(run_state* run, const name_record* r, int error)
{
    // Used as an index too: 0 is the private directory of the demo directory, 1 that of save. Each
    // is said once, so a run can print two such lines.
    int in_save = r->unmade == UNMADE_SAVE_PRIVATE;
    if (run->counts.unmade_said[in_save])
        return;
    run->counts.unmade_said[in_save] = 1;
    char dir[PLATFORM_PATH_SIZE], private_dir[PLATFORM_PATH_SIZE];
    // The directory is taken from the saved path; where that cannot be done, the plain word save
    // stands in for it.
    const char* of = in_save && platform_directory_of(dir, sizeof dir, r->saved) == 0 ? dir
                     : in_save                                                        ? "save"
                               : run->settings->demo_dir;
    report_name(run->out, stderr, "Could not make directory ",
                platform_join_path(run->host, private_dir, sizeof private_dir, of,
                                   PLATFORM_PRIVATE_NAME) == 0
                    ? private_dir
                    : PLATFORM_PRIVATE_NAME,
                "");
    fprintf(stderr, ": %s\n", report_reason(error));
}

// Says that a write failed, with the host's reason, unless it was said
// for the run: a directory it needed could not be made. Returns -1.
static int report_failure(run_state* run, const char* what, const name_record* r,
                          const char* save_name, const char* reason)
{
    // Nothing is printed here, but -1 still makes the name count as failed.
    if (r->unmade == UNMADE_SAVE)
        return -1;
    if (r->unmade) {
        report_unmade(run, r, r->error);
        return -1;
    }
    report_name(run->out, stderr, what, r->name, "");
    if (save_name)
        report_name(run->out, stderr, " to save\\", save_name, "");
    // The reason comes as text, not as an error number, because a relative link that would break
    // has no number to look up.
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
    {PLAN_STAY_SAVED_WAITING, "its saved demo save\\", " could not be put back"},
};

// What a name counts as in the summary: each exactly one.
enum counted_as { MOVED, DELETED, UNCHANGED, SAID, FAILED };

// Prints the line of the plan of r, after its other lines. Returns what r
// counts as.
static int report_plan(run_state* run, const name_record* r)
{
    report_out* out = run->out;
    const run_settings_record* settings = run->settings;
    int failed = 0;
    // A plan that none of the branches below knows prints no line of its own and stays UNCHANGED.
    int done = UNCHANGED;  // what the name counts as, once it went well
    // A dry run shows every write it would make, whatever the switches.
    if (r->plan == PLAN_MOVE) {
        if (settings->rename_messages || settings->dry_run) {
            report_name(out, stdout, "renaming ", r->name, " to save\\");
            report_name(out, stdout, "", r->save_name, "\n");
        }
        // Checked before the error number, so a name gets one reason at most.
        if (r->link_would_break)
            failed = report_failure(run, "Could not move ", r, r->save_name,
                                    "a relative link would break there");
        else if (r->error != 0)
            failed =
                report_failure(run, "Could not move ", r, r->save_name, report_reason(r->error));
        // Set even after a failure, as failed is looked at first below. It follows the plan, not a
        // write, so a dry run counts its moves as well.
        done = MOVED;
    } else if (r->plan == PLAN_DELETE) {
        if (settings->verbose || settings->dry_run)
            report_name(out, stdout, "deleting ", r->name, "\n");
        if (r->error != 0)
            failed = report_failure(run, "Could not delete ", r, nullptr, report_reason(r->error));
        done = DELETED;
    }
    for (const auto& stay : STAYS) {
        if (stay.plan != r->plan)
            continue;
        report_name(out, stderr, "file ", r->name, " stays: ");
        if (stay.second)
            report_name(out, stderr, stay.first, r->save_name, stay.second);
        else
            fputs(stay.first, stderr);
        fputs("\n", stderr);
        done = SAID;
    }
    // These plans are not in STAYS because their lines need a name other than the save name: the
    // link's, or the directory whose links could not be read.
    if (r->plan == PLAN_STAY_SAVED_LINKED) {
        report_name(out, stderr, "file ", r->name, " stays: its saved demo save\\");
        report_name(out, stderr, "", r->save_name, " is what ");
        report_name(out, stderr, "", r->link_name ? r->link_name : "a link", " links to\n");
        done = SAID;
    } else if (r->plan == PLAN_STAY_LINKS_UNREAD || r->plan == PLAN_STAY_DEMO_LINKS_UNREAD) {
        report_name(out, stderr, "file ", r->name, " stays: the links of ");
        if (r->plan == PLAN_STAY_LINKS_UNREAD) {
            char save_dir[PLATFORM_PATH_SIZE];
            report_name(out, stderr, "",
                        platform_directory_of(save_dir, sizeof save_dir, r->saved) == 0 ? save_dir
                                                                                        : "save",
                        " could not be read\n");
        } else {
            report_name(out, stderr, "", settings->demo_dir, " could not be read\n");
        }
        done = SAID;
    }
    // Both put backs are reported whatever the plan was. A file that stays in a private directory
    // makes the name FAILED, even if its move went well.
    if (report_put_back(out, 1, r->save_name, r->saved_put_back, r->saved_put_back_error) != 0)
        failed = -1;
    if (report_put_back(out, 0, r->name, r->put_back, r->put_back_error) != 0)
        failed = -1;
    if (failed)
        return FAILED;
    // A candidate back under a kept name outranks the plan, a saved demo there only UNCHANGED.
    // With PLAN_MOVE and no failure, put_back 1 gives SAID, while saved_put_back 1 alone leaves
    // MOVED.
    if (r->put_back > 0 || (r->saved_put_back > 0 && done == UNCHANGED))
        return SAID;
    return done;
}

static void print_signed_lines(run_state* run, const name_record* r, int count, int saved_count)
{
    report_out* out = run->out;
    const run_settings_record* settings = run->settings;
    // verbose adds the line on the saved demo only where time_info is on.
    if (!settings->time_info)
        return;
    report_name(out, stdout, "file ", r->name, " has signature: ");
    print_demo_time(count);
    if (settings->verbose) {
        if (saved_count <= 0) {
            report_name(out, stdout, "save\\", r->save_name, " does not exist yet\n");
        } else {
            report_name(out, stdout, "save file save\\", r->save_name, " has signature: ");
            print_demo_time(saved_count);
        }
    }
}

// Prints every line of r. Returns what r counts as.
static int report_lines(run_state* run, const name_record* r)
{
    report_out* out = run->out;
    const run_settings_record* settings = run->settings;
    // Both checks on the name return before either reading is looked at.
    if (r->left_alone == NAME_PATH_TOO_LONG) {
        report_name(out, stderr, "path of file ", r->name, " is too long, left alone\n");
        return SAID;
    }
    if (r->left_alone == NAME_INEXACT) {
        report_name(out, stderr, "Could not open file ", r->candidate, "\n");
        return SAID;
    }
    int count = report_demo(out, settings->debug, r->candidate, &r->reading, 1);
    int saved_count = report_demo(out, settings->debug, r->saved, &r->saved_reading, 0);
    // Left alone, and a failure of the run: no file is to blame.
    if (demo_lacked_resources(&r->reading) || demo_lacked_resources(&r->saved_reading))
        return FAILED;
    // A saved demo that is merely missing does not stop here: it goes on to the plan.
    if (count < 0 || r->saved_reading.result == DEMO_CANNOT_OPEN ||
        r->saved_reading.result == DEMO_CANNOT_READ) {
        // Nothing else to say of it: it was left alone.
    } else if (r->reading.ff_count == 0) {
        report_name(out, stderr, "file ", r->name, " has no terminator byte\n");
    } else if (r->reading.ff_count == 1) {
        // One 0xff byte means unsigned, two mean signed. Both go on to the plan, and time_info
        // hides only the time, never the plan's line.
        if (settings->time_info) {
            report_name(out, stdout, "file ", r->name, " has no signature: ");
            print_demo_time(count);
        }
        return report_plan(run, r);
    } else if (r->reading.ff_count == 2) {
        print_signed_lines(run, r, count, saved_count);
        return report_plan(run, r);
    } else {
        report_name(out, stderr, "weird file found: ", r->candidate, "");
        fprintf(stderr, "; %d 0xff bytes\n", r->reading.ff_count);
    }
    // A file kept aside is said whatever its reading.
    int kept = r->put_back != 0 || r->saved_put_back != 0 ? report_plan(run, r) : SAID;
    // A name that gets here never counts as unchanged: with no file put back it is SAID, with
    // put_back 1 also SAID, with put_back -1 FAILED.
    return kept == UNCHANGED ? SAID : kept;
}

void report_outcome(run_state* run, const name_record* r)
{
    run_counts* counts = &run->counts;
    int as = report_lines(run, r);
    counts->met++;
    // Indexed by counted_as, so the order must match the enum: MOVED is 0 and picks moved, FAILED
    // is 4 and picks failed. A new value needs its counter at the same position.
    long* counters[] = {&counts->moved, &counts->deleted, &counts->unchanged, &counts->said,
                        &counts->failed};
    (*counters[as])++;
    // Counted on top of moved, not instead of it: the moves where a measured saved demo was
    // already there.
    if (as == MOVED && r->saved_reading.result == DEMO_MEASURED)
        counts->replaced++;
    if (as == MOVED && run->settings->summary)
        summary_keep(counts, run->host, r);
}
