#include "sorter/plan.h"

#include "sorter/reading_proof.h"
#include "sorter/saved_links.h"

// A time stamp more than this far ahead of the clock is a wrong clock's.
#define CLOCK_WRONG_NS (24LL * 3600 * 1000000000)

// Whether the candidate's contents changed so short a time before now
// (or after it, by a clock set back, or on a share whose clock runs
// ahead) that it may still be being written.
static int changed_recently(const demo_reading* r, long long now)
{
    return r->id.modified_ns > now - READING_RACY_NS && r->id.modified_ns <= now + CLOCK_WRONG_NS;
}

// The plan of a candidate that find (of saved_links) says of what leads
// to it, or plan where nothing does.
static int plan_for_links(int find, int plan)
{
    switch (find) {
    case SAVED_LINKS_LEAD_HERE:
        return PLAN_STAY_LINKED;
    case SAVED_LINKS_TOO_MANY:
        return PLAN_STAY_UNTOLD;
    case SAVED_LINKS_DEMO_LINK:
        return PLAN_STAY_DEMO_LINKED;
    case SAVED_LINKS_UNREAD_SAVE:
        return PLAN_STAY_LINKS_UNREAD;
    case SAVED_LINKS_UNREAD_DEMOS:
        return PLAN_STAY_DEMO_LINKS_UNREAD;
    default:
        return plan;
    }
}

int plan_replaces(const demo_reading* newer, const demo_reading* older)
{
    // Compared as they are: two demos beyond the longest count shown differ.
    return newer->result == DEMO_MEASURED && newer->ff_count == 2 &&
           (older->result == DEMO_BAD_SPEED ||
            (older->result == DEMO_MEASURED && newer->corrected < older->corrected));
}

int plan_for(const demo_reading* r, const demo_reading* s, long long now, const plan_rules* rules,
             const saved_links* links, const char** link)
{
    *link = nullptr;
    // A saved demo that is there but cannot be read may be the best one:
    // nothing is done that could take its place.
    if (r->result != DEMO_MEASURED || s->result == DEMO_CANNOT_OPEN ||
        s->result == DEMO_CANNOT_READ)
        return PLAN_KEEP;
    // Nor is a demo compared with itself (a save directory that is the
    // demo directory, a hard link): deleting it would lose the only copy.
    if (s->result == DEMO_MEASURED && platform_same_file(&r->id, &s->id))
        return PLAN_KEEP;
    int is_signed = r->ff_count == 2;
    int plan = PLAN_MOVE;
    int moves =
        !rules->no_copy && ((is_signed && s->result == DEMO_NO_FILE) || plan_replaces(r, s));
    if (!moves) {
        if (!(is_signed || r->ff_count == 1) || !rules->delete_unsaved)
            return PLAN_KEEP;
        // An empty or damaged saved file can be beaten by no demo, or by
        // none it should be: the signed demo may be the level's only real one.
        if (is_signed && !rules->no_copy && s->result == DEMO_MEASURED && s->corrected == 0)
            return PLAN_STAY_SAVED_ZERO;
        if (is_signed && !rules->no_copy && s->ff_count != 2)
            return PLAN_STAY_SAVED_UNSIGNED;
        plan = PLAN_DELETE;
    }
    int found = plan_for_links(saved_links_find(links, &r->id), plan);
    if (found != plan)
        return found;
    // The saved demo a move replaces goes: not where a link leads to it,
    // whose level would then show another demo, or none.
    if (plan == PLAN_MOVE && s->result != DEMO_NO_FILE) {
        found = saved_links_find_saved(links, &s->id, link);
        if (found == SAVED_LINKS_LEAD_HERE || found == SAVED_LINKS_DEMO_LINK)
            return PLAN_STAY_SAVED_LINKED;
        if (found != SAVED_LINKS_NONE)
            return plan_for_links(found, plan);
    }
    return changed_recently(r, now) ? PLAN_STAY_RECENT : plan;
}

int plan_name(const platform_operations* host, name_record* r, long long now,
              const plan_rules* rules, const saved_links* links)
{
    if (links->noted > 0) {
        if (saved_links_is_link(links, host->path_key(host, r->candidate)))
            r->reading.id.linked = 1;
        if (saved_links_is_link(links, r->saved_key))
            r->saved_reading.id.linked = 1;
    }
    return plan_for(&r->reading, &r->saved_reading, now, rules, links, &r->link_name);
}

int plan_writes(int plan)
{
    return plan == PLAN_MOVE || plan == PLAN_DELETE;
}
