#include "sorter/recover.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "demo/demo_reader.h"
#include "platform/platform.h"
#include "sorter/demo_paths.h"
#include "sorter/plan.h"
#include "sorter/report.h"

// The identities of the files in the private directory of the demo
// directory, as far as they fit: a file set aside from save that is also
// one of them is a second name a swap made.
#define KNOWN_TAKEN 64
struct taken_files {
    platform_file_id ids[KNOWN_TAKEN];
    int count;
};

// What the put back of one private directory works with.
struct recovery {
    run_state* run;
    taken_files taken;
};

static int is_taken_file(const taken_files* taken, const demo_reading* r)
{
    for (int i = 0; i < taken->count; i++) {
        if (r->result != DEMO_NO_FILE && r->result != DEMO_CANNOT_OPEN &&
            platform_same_file(&r->id, &taken->ids[i]))
            return 1;
    }
    return 0;
}

// Puts the private file from back at path, and says what became of it
// (name as the lines show it). Returns 0, or -1 when it stays.
static int put_back(run_state* run, int saved, const char* name, const char* from, const char* path)
{
    char kept[PLATFORM_PATH_SIZE];
    int n = platform_put_back(run->host, from, path, kept, sizeof kept);
    return report_put_back(run->out, saved, name, n, n < 0 ? errno : 0);
}

// Puts the file held, set aside from save as aside, back at saved in the
// place of the slower file there, which is kept under a kept name: the
// faster of the two is the saved demo (name as the lines show it).
// Returns 0, or -1 when either stays where it is (said).
static int put_back_over_slower(run_state* run, const char* name, const char* aside,
                                const char* saved)
{
    char kept[PLATFORM_PATH_SIZE];
    int n = platform_keep_aside(run->host, saved, kept, sizeof kept);
    if (n < 0)
        return report_put_back(run->out, 1, name, -1, errno);
    if (platform_rename_noreplace(run->host, aside, saved) != 0) {
        int error = errno;
        // What was there goes back to its place, where nothing came since.
        platform_rename_noreplace(run->host, kept, saved);
        return report_put_back(run->out, 1, name, -1, error);
    }
    report_kept_slower(run->out, name, n);
    return 0;
}

// What to do with a file that a run cut short left set aside from save
// as aside, its saved path saved: back where nothing is; removed where
// what save holds would have replaced it, or where it is a second name of
// a taken file; over a second name of a taken file; in the place of what
// save holds where it would have replaced that, which is kept; else
// beside it. Returns 0, or -1 when it stays aside (said).
static int recover_saved(recovery* context, const char* name, const char* aside, const char* saved)
{
    const taken_files* taken = &context->taken;
    run_state* run = context->run;
    const platform_operations* host = run->host;
    if (host->probe(host, saved) == PLATFORM_NO_ENTRY)
        return put_back(run, 1, name, aside, saved);
    demo_reading there, held;
    read_demo(host, saved, &there, run->block);
    read_demo(host, aside, &held, run->block);
    if (is_taken_file(taken, &held) || plan_replaces(&there, &held)) {
        if (platform_delete_left(host, aside) == 0)
            return 0;
    } else if (is_taken_file(taken, &there) && platform_rename_left(host, aside, saved) == 0) {
        return 0;
    } else if (plan_replaces(&held, &there)) {
        return put_back_over_slower(run, name, aside, saved);
    } else {
        return put_back(run, 1, name, aside, saved);
    }
    return report_put_back(run->out, 1, name, -1, errno);
}

// What to do with a candidate that a run cut short left taken as held:
// removed where it is a second name of its saved demo (the move was
// made), else back under its name.
static int recover_taken(recovery* context, const char* name, const char* held)
{
    run_state* run = context->run;
    const platform_operations* host = run->host;
    char path[PLATFORM_PATH_SIZE], save_name[PLATFORM_PATH_SIZE], saved[PLATFORM_PATH_SIZE];
    if (make_demo_paths(host, name, run->settings->demo_dir, run->save_dir, path, save_name,
                        saved) != 0)
        return report_put_back(run->out, 0, name, -1, ENAMETOOLONG);
    demo_reading mine, there;
    read_demo(host, held, &mine, run->block);
    read_demo(host, saved, &there, run->block);
    if (mine.result != DEMO_NO_FILE && mine.result != DEMO_CANNOT_OPEN &&
        there.result != DEMO_NO_FILE && there.result != DEMO_CANNOT_OPEN &&
        platform_same_file(&mine.id, &there.id)) {
        if (platform_delete_left(host, held) == 0)
            return 0;
        return report_put_back(run->out, 0, name, -1, errno);
    }
    return put_back(run, 0, name, held, path);
}

// The private directory of dir into out, and in *there whether it is
// there; 0 when it is one of the run's own or not there, else the reason
// no write may use it.
static int check_private_dir(const platform_operations* host, const char* dir, char* out,
                             int* there)
{
    *there = 0;
    if (platform_join_path(host, out, PLATFORM_PATH_SIZE, dir, PLATFORM_PRIVATE_NAME) != 0)
        return ENAMETOOLONG;
    int kind = host->probe(host, out);
    *there = kind == PLATFORM_ENTRY_DIRECTORY;
    if (kind == PLATFORM_NO_ENTRY || kind == PLATFORM_ENTRY_DIRECTORY)
        return 0;
    return kind == PLATFORM_ENTRY_LINK ? ELOOP : kind < 0 ? errno : ENOTDIR;
}

// Calls visit with each file in the private directory of dir (saved: of
// save), its bare name and its path. Returns 0, or -1 when a visit failed
// or the directory cannot be listed (said when say).
static int each_private(recovery* context, int saved, const char* dir,
                        int (*visit)(recovery* context, const char* name, const char* path),
                        int say)
{
    run_state* run = context->run;
    const platform_operations* host = run->host;
    char private_dir[PLATFORM_PATH_SIZE];
    if (platform_join_path(host, private_dir, sizeof private_dir, dir, PLATFORM_PRIVATE_NAME) != 0)
        return 0;
    platform_search list;
    int failed = 0;
    int result = host->list_start(host, &list, private_dir);
    for (; result == 0; result = host->list_next(host, &list)) {
        char path[PLATFORM_PATH_SIZE];
        if (list.type == PLATFORM_ENTRY_DIRECTORY)
            continue;
        // One that cannot be named here stays, said, for a host that can.
        if (!list.exact ||
            platform_join_path(host, path, sizeof path, private_dir, list.name) != 0) {
            if (say)
                report_put_back(run->out, saved, list.name, -1, list.exact ? ENAMETOOLONG : EILSEQ);
            failed = 1;
            run->look_first[saved] = 1;
            continue;
        }
        if (visit(context, list.name, path) != 0) {
            failed = 1;
            run->look_first[saved] = 1;
        }
    }
    int error = errno;
    host->search_end(host, &list);
    if (result == PLATFORM_SEARCH_END)
        return failed ? -1 : 0;
    run->look_first[saved] = 1;
    if (say) {
        report_name(run->out, stderr, "Could not read directory ", private_dir, "");
        fprintf(stderr, ": %s\n", report_reason(error));
    }
    return -1;
}

static int note_taken(recovery* context, const char* /*name*/, const char* path)
{
    taken_files* taken = &context->taken;
    const platform_operations* host = context->run->host;
    if (taken->count == KNOWN_TAKEN)
        return 0;
    int fd = host->open_demo(host, path, &taken->ids[taken->count]);
    if (fd >= 0) {
        host->file_close(host, fd);
        taken->count++;
    }
    return 0;
}

static int visit_saved(recovery* context, const char* name, const char* path)
{
    run_state* run = context->run;
    char saved[PLATFORM_PATH_SIZE];
    if (platform_join_path(run->host, saved, sizeof saved, run->save_dir, name) != 0)
        return report_put_back(run->out, 1, name, -1, ENAMETOOLONG);
    if (recover_saved(context, name, path, saved) == 0)
        return 0;
    // Its save name is not written while it waits there.
    if (run->waiting_count < RUN_WAITING)
        run->waiting[run->waiting_count++] = run->host->path_key(run->host, saved);
    else
        run->waiting_more = 1;
    return -1;
}

int recover_anything_there(const run_state* run)
{
    // Even empty: a run cut short left it, and the run that finds it
    // tidies up after it.
    const platform_operations* host = run->host;
    const char* dirs[] = {run->settings->demo_dir, run->save_dir};
    for (const char* dir : dirs) {
        char private_dir[PLATFORM_PATH_SIZE];
        if (platform_join_path(host, private_dir, sizeof private_dir, dir, PLATFORM_PRIVATE_NAME) ==
                0 &&
            host->probe(host, private_dir) != PLATFORM_NO_ENTRY)
            return 1;
    }
    return 0;
}

int recover_waits(const run_state* run, uint64_t saved_key)
{
    if (run->waiting_more)
        return 1;
    for (int i = 0; i < run->waiting_count; i++) {
        if (run->waiting[i] == saved_key)
            return 1;
    }
    return 0;
}

int recover_private(run_state* run)
{
    run->blocked = 0;
    run->waiting_count = 0;
    run->waiting_more = 0;
    run->look_first[0] = run->look_first[1] = 0;
    recovery context = {run, {}};
    char demo_private[PLATFORM_PATH_SIZE], save_private[PLATFORM_PATH_SIZE];
    int demo_there, save_there;
    const char* demo_dir = run->settings->demo_dir;
    int demo_reason = check_private_dir(run->host, demo_dir, demo_private, &demo_there);
    int save_reason = check_private_dir(run->host, run->save_dir, save_private, &save_there);
    // A link there would take the demos elsewhere, and bring back what is
    // there: nothing is written.
    const struct {
        const char* dir;
        int reason;
    } checked[] = {{demo_private, demo_reason}, {save_private, save_reason}};
    for (const auto& c : checked) {
        if (c.reason == 0)
            continue;
        run->blocked = c.reason;
        report_name(run->out, stderr, "Could not use directory ", c.dir, "");
        fprintf(stderr, ": %s\n", report_reason(c.reason));
    }
    if (run->blocked)
        return -1;
    // Saved demos first: whether one is a second name of a taken file
    // needs the taken files where they are.
    int result = 0;
    if (demo_there)
        each_private(&context, 0, demo_dir, note_taken, 0);
    if (save_there && each_private(&context, 1, run->save_dir, visit_saved, 1) != 0)
        result = -1;
    if (demo_there && each_private(&context, 0, demo_dir, recover_taken, 1) != 0)
        result = -1;
    return result;
}
