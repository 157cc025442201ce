#include "sorter/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "demo/demo_reader.h"
#include "sorter/plan.h"

#define FRAMES_PER_SECOND 35
#define FRAMES_PER_MINUTE (60 * FRAMES_PER_SECOND)

// Writes a corrected count as "M:SS.HH" to out.
static void format_time(char* out, size_t size, int count)
{
    if (count < 0)
        count = 0;
    int rest = count % FRAMES_PER_MINUTE;
    snprintf(out, size, "%d:%02d.%02d", count / FRAMES_PER_MINUTE, rest / FRAMES_PER_SECOND,
             rest % FRAMES_PER_SECOND * 100 / FRAMES_PER_SECOND);
}

void print_demo_time(int count)
{
    char time[32];
    format_time(time, sizeof time, count);
    printf("time = %s\n", time);
}

void report_not_put_back(int saved, const char* name, int error)
{
    const char* in = saved ? "save\\" : "";
    report_name(stderr, "file ", in, "");
    report_name(stderr, "", name, " could not be put back: it is kept as ");
    report_name(stderr, in, PLATFORM_PRIVATE_NAME "\\", "");
    report_name(stderr, "", name, "");
    fprintf(stderr, " (%s)\n", report_reason(error));
}

// Writes the line's end: the name kept is name's kept name number n.
static void report_kept_name(const char* in, const char* name, int n)
{
    char kept[PLATFORM_PATH_SIZE];
    if (platform_kept_name(kept, sizeof kept, name, n) != 0)
        snprintf(kept, sizeof kept, "%s", PLATFORM_KEPT_SUFFIX);
    report_name(stderr, in, kept, "\n");
}

void report_kept(int saved, const char* name, int n)
{
    const char* in = saved ? "save\\" : "";
    report_name(stderr, "file ", in, "");
    report_name(stderr, "", name, " was replaced while it was sorted: the file it held");
    report_name(stderr, " is kept as ", "", "");
    report_kept_name(in, name, n);
}

void report_kept_slower(const char* name, int n)
{
    report_name(stderr, "file save\\", name, " was replaced while it was sorted by a slower one:");
    report_kept_name(" that one is kept as save\\", name, n);
}

// Says, once for the run, that the private directory that the write of r
// needed could not be made, for the reason error.
static void report_unmade(const name_record* r, int error, run_counts* counts)
{
    int in_save = r->unmade == UNMADE_SAVE_PRIVATE;
    if (counts->unmade_said[in_save])
        return;
    counts->unmade_said[in_save] = 1;
    char dir[PLATFORM_PATH_SIZE], private_dir[PLATFORM_PATH_SIZE];
    const char* of = in_save && platform_directory_of(dir, sizeof dir, r->saved) == 0 ? dir
                     : in_save                                                        ? "save"
                               : run_settings.demo_dir;
    report_name(stderr, "Could not make directory ",
                platform_join_path(private_dir, sizeof private_dir, of, PLATFORM_PRIVATE_NAME) == 0
                    ? private_dir
                    : PLATFORM_PRIVATE_NAME,
                "");
    fprintf(stderr, ": %s\n", report_reason(error));
}

// Says that a write failed, with the host's reason, unless it was said
// for the run: a directory it needed could not be made. Returns -1.
static int report_failure(const char* what, const name_record* r, const char* save_name,
                          const char* reason, run_counts* counts)
{
    if (r->unmade == UNMADE_SAVE)
        return -1;
    if (r->unmade) {
        report_unmade(r, r->error, counts);
        return -1;
    }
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
    {PLAN_STAY_SAVED_WAITING, "its saved demo save\\", " could not be put back"},
};

// What a name counts as in the summary: each exactly one.
enum counted_as { MOVED, DELETED, UNCHANGED, SAID, FAILED };

// Says how the put back of name (of save when saved) went: put_back > 0,
// kept under a name of its own; < 0, not put back, for error. Returns -1
// for that, else 0.
static int report_put_back(int saved, const char* name, int put_back, int error)
{
    if (put_back > 0)
        report_kept(saved, name, put_back);
    else if (put_back < 0)
        report_not_put_back(saved, name, error);
    return put_back < 0 ? -1 : 0;
}

// Prints the line of the plan of r, after its other lines. Returns what r
// counts as.
static int report_plan(const name_record* r, run_counts* counts)
{
    int failed = 0;
    int done = UNCHANGED;  // what the name counts as, once it went well
    // A dry run shows every write it would make, whatever the switches.
    if (r->plan == PLAN_MOVE) {
        if (run_settings.rename_messages || run_settings.dry_run) {
            report_name(stdout, "renaming ", r->name, " to save\\");
            report_name(stdout, "", r->save_name, "\n");
        }
        if (r->link_would_break)
            failed = report_failure("Could not move ", r, r->save_name,
                                    "a relative link would break there", counts);
        else if (r->error != 0)
            failed =
                report_failure("Could not move ", r, r->save_name, report_reason(r->error), counts);
        done = MOVED;
    } else if (r->plan == PLAN_DELETE) {
        if (run_settings.verbose || run_settings.dry_run)
            report_name(stdout, "deleting ", r->name, "\n");
        if (r->error != 0)
            failed =
                report_failure("Could not delete ", r, nullptr, report_reason(r->error), counts);
        done = DELETED;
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
        done = SAID;
    }
    if (r->plan == PLAN_STAY_SAVED_LINKED) {
        report_name(stderr, "file ", r->name, " stays: its saved demo save\\");
        report_name(stderr, "", r->save_name, " is what ");
        report_name(stderr, "", r->link_name ? r->link_name : "a link", " links to\n");
        done = SAID;
    } else if (r->plan == PLAN_STAY_LINKS_UNREAD || r->plan == PLAN_STAY_DEMO_LINKS_UNREAD) {
        report_name(stderr, "file ", r->name, " stays: the links of ");
        if (r->plan == PLAN_STAY_LINKS_UNREAD) {
            char save_dir[PLATFORM_PATH_SIZE];
            report_name(stderr, "",
                        platform_directory_of(save_dir, sizeof save_dir, r->saved) == 0 ? save_dir
                                                                                        : "save",
                        " could not be read\n");
        } else {
            report_name(stderr, "", run_settings.demo_dir, " could not be read\n");
        }
        done = SAID;
    }
    if (report_put_back(1, r->save_name, r->saved_put_back, r->saved_put_back_error) != 0)
        failed = -1;
    if (report_put_back(0, r->name, r->put_back, r->put_back_error) != 0)
        failed = -1;
    if (failed)
        return FAILED;
    if (r->put_back > 0 || (r->saved_put_back > 0 && done == UNCHANGED))
        return SAID;
    return done;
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

// Prints every line of r. Returns what r counts as.
static int report_lines(const name_record* r, run_counts* counts)
{
    if (r->left_alone == 1) {
        report_name(stderr, "path of file ", r->name, " is too long, left alone\n");
        return SAID;
    }
    if (r->left_alone == 2) {
        report_name(stderr, "Could not open file ", r->candidate, "\n");
        return SAID;
    }
    int count = report_demo(r->candidate, &r->reading, 1);
    int saved_count = report_demo(r->saved, &r->saved_reading, 0);
    // Left alone, and a failure of the run: no file is to blame.
    if (demo_lacked_resources(&r->reading) || demo_lacked_resources(&r->saved_reading))
        return FAILED;
    if (count < 0 || r->saved_reading.result == DEMO_CANNOT_OPEN ||
        r->saved_reading.result == DEMO_CANNOT_READ) {
        // Nothing else to say of it: it was left alone.
    } else if (r->reading.ff_count == 0) {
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
    }
    // A file kept aside is said whatever its reading.
    int kept = r->put_back != 0 || r->saved_put_back != 0 ? report_plan(r, counts) : SAID;
    return kept == UNCHANGED ? SAID : kept;
}

// Keeps what the move of r made of its level, for the summary.
static void keep_record(const name_record* r, run_counts* counts)
{
    if (counts->records_lost)
        return;
    if (counts->recorded == counts->records_room) {
        size_t room = counts->records_room ? counts->records_room * 2 : 64;
        run_record* more =
            static_cast<run_record*>(realloc(counts->records, room * sizeof *counts->records));
        if (!more) {
            counts->records_lost = 1;
            return;
        }
        counts->records = more;
        counts->records_room = room;
    }
    run_record* record = &counts->records[counts->recorded];
    size_t save_len = strlen(r->save_name) + 1, name_len = strlen(r->name) + 1;
    record->save_name = static_cast<char*>(malloc(save_len + name_len));
    if (!record->save_name) {
        counts->records_lost = 1;
        return;
    }
    memcpy(record->save_name, r->save_name, save_len);
    record->from = record->save_name + save_len;
    memcpy(record->from, r->name, name_len);
    // One file for each name the host tells apart.
    record->key = platform_names_key(r->saved);
    const demo_reading* before = &r->saved_reading;
    record->before = before->result == DEMO_MEASURED  ? before->count
                     : before->result == DEMO_NO_FILE ? RECORD_NONE
                                                      : RECORD_UNMEASURED;
    record->after = r->reading.count;
    counts->recorded++;
}

int report_outcome(const name_record* r, run_counts* counts)
{
    int as = report_lines(r, counts);
    counts->met++;
    long* counters[] = {&counts->moved, &counts->deleted, &counts->unchanged, &counts->said,
                        &counts->failed};
    (*counters[as])++;
    if (as == MOVED && r->saved_reading.result == DEMO_MEASURED)
        counts->replaced++;
    if (as == MOVED && run_settings.summary)
        keep_record(r, counts);
    return as == FAILED ? -1 : 0;
}

// A record's key and place, ordered by key, then by their order in the
// run.
struct keyed {
    uint64_t key;
    size_t at;
};
static int by_key(const void* a, const void* b)
{
    const keyed* x = static_cast<const keyed*>(a);
    const keyed* y = static_cast<const keyed*>(b);
    if (x->key != y->key)
        return x->key < y->key ? -1 : 1;
    return x->at < y->at ? -1 : x->at > y->at ? 1 : 0;
}

// Prints one line for each level whose saved demo the run made or
// replaced, in the order of its first move: its time before the run, and
// after it, from the demo that its last move brought.
// Returns the levels told, and in *again the moves that replaced a demo
// that the run itself had moved into that level before.
static long report_records(run_counts* counts, long* again)
{
    size_t n = counts->recorded;
    long levels = 0;
    *again = 0;
    keyed* order = static_cast<keyed*>(malloc((n ? n : 1) * sizeof *order));
    if (!order) {
        counts->records_lost = 1;
        return 0;
    }
    for (size_t i = 0; i < n; i++)
        order[i] = {counts->records[i].key, i};
    qsort(order, n, sizeof *order, by_key);
    // The first of each level takes the time and name of its last.
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && order[j + 1].key == order[i].key)
            j++;
        run_record* first = &counts->records[order[i].at];
        const run_record* last = &counts->records[order[j].at];
        first->after = last->after;
        first->from = last->from;
        for (size_t k = i + 1; k <= j; k++)
            counts->records[order[k].at].key = 0;  // told by the first
        levels++;
        *again += (long)(j - i);
        i = j + 1;
    }
    free(order);
    int dry = run_settings.dry_run;
    for (size_t i = 0; i < n; i++) {
        const run_record* r = &counts->records[i];
        if (r->key == 0)
            continue;
        char after[32], before[32];
        format_time(after, sizeof after, r->after);
        format_time(before, sizeof before, r->before);
        report_name(stdout, "summary: save\\", r->save_name, dry ? " would be " : " is now ");
        printf("%s, from ", after);
        report_name(stdout, "", r->from, " (");
        if (r->before >= 0)
            printf("%s %s)\n", dry ? "it is" : "it was", before);
        else if (r->before == RECORD_NONE)
            printf("%s)\n", dry ? "there is none" : "there was none");
        else
            printf("%s)\n", dry ? "the one there has an incorrect speed"
                                : "the one there had an incorrect speed");
    }
    return levels;
}

void report_summary(run_counts* counts)
{
    long again = 0;
    long levels = report_records(counts, &again);
    if (counts->records_lost)
        printf("summary: not every new time is listed: there was no memory left to keep them\n");
    // A dry run says what would be.
    int dry = run_settings.dry_run;
    printf("summary: %ld %s into save (%ld of them over a slower saved demo, %s)\n", counts->moved,
           dry ? "would be moved" : "moved", counts->replaced, dry ? "which would go" : "now gone");
    // What save gains, which a demo moved in and replaced again in the
    // same run does not add to; nothing, where nothing moved.
    if (!counts->records_lost && counts->moved > 0)
        printf("summary: %ld %s %s a new saved demo (%ld of the demos moved in %s replaced again "
               "in this run)\n",
               levels, levels == 1 ? "level" : "levels",
               dry           ? "would have"
               : levels == 1 ? "has"
                             : "have",
               again,
               dry          ? "would be"
               : again == 1 ? "was"
                            : "were");
    printf("summary: %ld %s\n", counts->deleted, dry ? "would be deleted" : "deleted");
    printf("summary: %ld %s\n", counts->unchanged,
           dry ? "would be kept unchanged" : "kept unchanged");
    printf("summary: %ld %s, with a message above\n", counts->said, dry ? "would be kept" : "kept");
    printf("summary: %ld could not be moved or deleted, with a message above\n", counts->failed);
    printf("summary: %ld %s in all\n", counts->met, counts->met == 1 ? "demo" : "demos");
    printf("summary: counts moved=%ld replaced=%ld deleted=%ld unchanged=%ld said=%ld failed=%ld "
           "total=%ld\n",
           counts->moved, counts->replaced, counts->deleted, counts->unchanged, counts->said,
           counts->failed, counts->met);
}

void report_clear(run_counts* counts)
{
    for (size_t i = 0; i < counts->recorded; i++)
        free(counts->records[i].save_name);
    free(counts->records);
    memset(counts, 0, sizeof *counts);
}
