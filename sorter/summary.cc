/*
 * Holds the totals of a run in one global record and prints them as a short summary, worded "would
 * be" for a dry run.
 */
#include "sorter/summary.h"

#include <cstdio>
#include <cstring>

#include "common/run_settings.h"

run_counts_record run_counts;

void summary_clear()
{
    memset(&run_counts, 0, sizeof run_counts);
}

void summary_print()
{
    // A dry run says what would have been.
    const char* would = run_settings.dry_run ? "would be " : "";
    printf("summary: %ld %smoved into save, %ld of them over a slower saved demo, now gone\n",
           run_counts.moved, would, run_counts.replaced);
    printf("summary: %ld %sdeleted\n", run_counts.deleted, would);
    printf("summary: %ld left where they are, each with a line on standard error\n",
           run_counts.said);
    // Left out at zero, so a run without failures prints three lines.
    if (run_counts.failed > 0)
        printf("summary: %ld could not be moved or deleted: see standard error\n",
               run_counts.failed);
}
