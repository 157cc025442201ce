// What the readings of a candidate and of its saved demo have the scan do
// with the candidate, as the switches say: keep it, move it into the save
// directory, delete it, or keep it and say why. A pure decision: all it
// rests on is given.
#pragma once

#include "demo/demo_reader.h"
#include "sorter/name.h"
#include "sorter/saved_links.h"

enum demo_plan {
    PLAN_KEEP,
    PLAN_MOVE,
    PLAN_DELETE,
    // Would be moved or deleted, but stays, and says why:
    PLAN_STAY_SAVED_ZERO,         // its saved demo measures 0, which no demo beats
    PLAN_STAY_SAVED_UNSIGNED,     // its saved demo may be damaged: the only whole one may be this
    PLAN_STAY_LINKED,             // a saved demo leads to it
    PLAN_STAY_UNTOLD,             // too many saved demos are links to tell
    PLAN_STAY_RECENT,             // it may still be being written
    PLAN_STAY_DEMO_LINKED,        // a link among the demos leads to it
    PLAN_STAY_SAVED_CHANGING,     // its saved demo changed each time the write came to it
    PLAN_STAY_A_LINK,             // it is a link, which the host would follow (Wine)
    PLAN_STAY_SAVED_A_LINK,       // its saved demo is a link, which the host would follow
    PLAN_STAY_SAVED_LINKED,       // a link leads to its saved demo, which a move would replace
    PLAN_STAY_LINKS_UNREAD,       // the links of save could not be read
    PLAN_STAY_DEMO_LINKS_UNREAD,  // the links of the demo directory could not be read
    PLAN_STAY_SAVED_WAITING,      // its saved demo is in save's private directory still
};

/// The switches a plan follows.
struct plan_rules {
    int no_copy;         // never move a demo (-n)
    int delete_unsaved;  // delete the measured demos that are not moved (-d)
};

/// The plan for the candidate read as r beside its saved demo read as s,
/// both read by the time now, with the links of the run: a demo_plan. For
/// PLAN_STAY_SAVED_LINKED, *link is the name of a link that leads to the
/// saved demo, as the lines show it.
int plan_for(const demo_reading* r, const demo_reading* s, long long now, const plan_rules* rules,
             const saved_links* links, const char** link);

/// Whether a move of the demo read as newer would replace the saved demo
/// read as older, which is there: newer is measured and signed, and older
/// has an incorrect speed or measures longer.
int plan_replaces(const demo_reading* newer, const demo_reading* older);

/// The plan of the name whose record is r, read by the time now, with the
/// links of the run, into r: a candidate or saved demo that the links'
/// listing found to be a link is planned as a link, whatever its reading
/// tells (where the host opens a link as the file it leads to: Wine).
/// host keys the candidate's path.
int plan_name(const platform_operations* host, name_record* r, long long now,
              const plan_rules* rules, const saved_links* links);

/// Whether plan moves or deletes the candidate.
int plan_writes(int plan);
