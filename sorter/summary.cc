#include "sorter/summary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/demo_reader.h"

#define FRAMES_PER_SECOND 35
#define FRAMES_PER_MINUTE (60 * FRAMES_PER_SECOND)

void summary_format_time(char* out, size_t size, int count)
{
    if (count < 0)
        count = 0;
    int rest = count % FRAMES_PER_MINUTE;
    snprintf(out, size, "%d:%02d.%02d", count / FRAMES_PER_MINUTE, rest / FRAMES_PER_SECOND,
             rest % FRAMES_PER_SECOND * 100 / FRAMES_PER_SECOND);
}

void summary_keep(run_counts* counts, const platform_operations* host, const name_record* r)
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
    record->key = platform_names_key(host, r->saved);
    const demo_reading* before = &r->saved_reading;
    record->before = before->result == DEMO_MEASURED  ? before->count
                     : before->result == DEMO_NO_FILE ? RECORD_NONE
                                                      : RECORD_UNMEASURED;
    record->after = r->reading.count;
    counts->recorded++;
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
static long report_records(report_out* out, int dry, run_counts* counts, long* again)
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
    for (size_t i = 0; i < n; i++) {
        const run_record* r = &counts->records[i];
        if (r->key == 0)
            continue;
        char after[32], before[32];
        summary_format_time(after, sizeof after, r->after);
        summary_format_time(before, sizeof before, r->before);
        report_name(out, stdout, "summary: save\\", r->save_name, dry ? " would be " : " is now ");
        printf("%s, from ", after);
        report_name(out, stdout, "", r->from, " (");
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

void summary_print(report_out* out, int dry, run_counts* counts)
{
    long again = 0;
    long levels = report_records(out, dry, counts, &again);
    if (counts->records_lost)
        printf("summary: not every new time is listed: there was no memory left to keep them\n");
    // A dry run says what would be.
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

void summary_clear(run_counts* counts)
{
    for (size_t i = 0; i < counts->recorded; i++)
        free(counts->records[i].save_name);
    free(counts->records);
    memset(counts, 0, sizeof *counts);
}
